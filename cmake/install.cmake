# What `cmake --install` puts in place, and the Debian package CPack makes.
include(GNUInstallDirs)

# The icon is the show's own face, rendered by the program's drawing code.
add_executable(keyshow_render_icon src/tools/render_icon.cpp)
target_link_libraries(keyshow_render_icon PRIVATE keyshow_outputs)
set(KEYSHOW_ICON ${CMAKE_BINARY_DIR}/keyshow.png)
add_custom_command(OUTPUT ${KEYSHOW_ICON}
                   COMMAND keyshow_render_icon ${KEYSHOW_ICON}
                   DEPENDS keyshow_render_icon
                   COMMENT "Rendering the icon from the show's face")
add_custom_target(keyshow_icon ALL DEPENDS ${KEYSHOW_ICON})

configure_file(data/keyshow.6 ${CMAKE_BINARY_DIR}/keyshow.6 @ONLY)
configure_file(data/org.keyshow.keyshow.metainfo.xml
               ${CMAKE_BINARY_DIR}/org.keyshow.keyshow.metainfo.xml @ONLY)

install(TARGETS keyshow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/keyshow.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES data/keyshow.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KEYSHOW_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
install(FILES ${CMAKE_BINARY_DIR}/org.keyshow.keyshow.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keyshow)
set(CPACK_PACKAGE_VENDOR "keyshow developers")
set(CPACK_PACKAGE_CONTACT "keyshow developers <keyshow@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY keyshow)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
include(CPack)
