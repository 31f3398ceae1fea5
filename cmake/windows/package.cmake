# The Windows packages, made by `cpack` in the windows build: a 64-bit
# installer for one user that needs no administrator rights (NSIS, with
# the template beside this file), and a zip of the same files. The same
# sources make the same files: the times inside are those of the sources'
# last change, and the program carries no time stamp.
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME keyshow)
set(CPACK_PACKAGE_VENDOR "the keyshow developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY keyshow)
set(CPACK_PACKAGE_FILE_NAME keyshow-${PROJECT_VERSION}-windows-x64)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_NSIS_PACKAGE_NAME "Key Show")
set(CPACK_NSIS_DISPLAY_NAME "Key Show")
set(CPACK_NSIS_MUI_ICON ${KEYSHOW_ICO})
set(CPACK_NSIS_MUI_UNIICON ${KEYSHOW_ICO})
# The template: cmake/windows/NSIS.template.in.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_SOURCE_DIR}/cmake/windows)
set(CPACK_MODULE_PATH ${CMAKE_SOURCE_DIR}/cmake/windows)
set(CPACK_KEYSHOW_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_KEYSHOW_STRIP ${CMAKE_STRIP})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/package_time.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/windows/stage_package.cmake)
include(CPack)
