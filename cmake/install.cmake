# What `cmake --install` puts in place, and the Debian package CPack makes.
include(GNUInstallDirs)

# Debian keeps games' programs in /usr/games; the desktop entry, the session
# entry and the manual page name the program there.
set(KEYSHOW_INSTALL_GAMESDIR games CACHE STRING
    "Where the program goes, relative to the install prefix")
set(KEYSHOW_PROGRAM ${CMAKE_INSTALL_PREFIX}/${KEYSHOW_INSTALL_GAMESDIR}/keyshow)
set(KEYSHOW_SESSION_ENTRY ${CMAKE_INSTALL_FULL_DATADIR}/xsessions/keyshow.desktop)
set(KEYSHOW_DOC_README ${CMAKE_INSTALL_FULL_DOCDIR}/README.md)
set(KEYSHOW_PACKAGE_MAINTAINER "" CACHE STRING
    "The Debian package's maintainer, \"Name <address>\": whoever builds the package")
if(NOT KEYSHOW_PACKAGE_MAINTAINER)
  message(STATUS "KEYSHOW_PACKAGE_MAINTAINER is not set: cpack makes no Debian package until it is")
endif()

# The icon is the show's own face, rendered by the program's drawing code in
# each of the usual sizes.
add_executable(keyshow_render_icon src/tools/render_icon.cpp)
target_link_libraries(keyshow_render_icon PRIVATE keyshow_outputs)
set(KEYSHOW_ICON_SIZES 16 22 24 32 48 64 128 256)
set(KEYSHOW_ICONS)
foreach(size IN LISTS KEYSHOW_ICON_SIZES)
  set(icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/keyshow.png)
  add_custom_command(OUTPUT ${icon}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
                     COMMAND keyshow_render_icon ${size} ${icon}
                     DEPENDS keyshow_render_icon
                     COMMENT "Rendering the ${size} x ${size} icon from the show's face")
  list(APPEND KEYSHOW_ICONS ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

configure_file(data/keyshow.6 ${CMAKE_BINARY_DIR}/keyshow.6 @ONLY)
configure_file(data/keyshow.desktop ${CMAKE_BINARY_DIR}/keyshow.desktop @ONLY)
configure_file(data/keyshow-session.desktop ${CMAKE_BINARY_DIR}/xsessions/keyshow.desktop @ONLY)
configure_file(data/org.keyshow.keyshow.metainfo.xml
               ${CMAKE_BINARY_DIR}/org.keyshow.keyshow.metainfo.xml @ONLY)
configure_file(data/changelog ${CMAKE_BINARY_DIR}/changelog @ONLY)

# Manual pages and changelogs are installed compressed, without a time stamp
# in the file, so that the same sources give the same package.
set(KEYSHOW_COMPRESSED)
foreach(file keyshow.6 changelog)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${file}.gz
                     COMMAND sh -c "gzip -9n -c ${file} >${file}.gz"
                     DEPENDS ${CMAKE_BINARY_DIR}/${file}
                     WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                     VERBATIM)
  list(APPEND KEYSHOW_COMPRESSED ${CMAKE_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(keyshow_data ALL DEPENDS ${KEYSHOW_ICONS} ${KEYSHOW_COMPRESSED})

install(TARGETS keyshow RUNTIME DESTINATION ${KEYSHOW_INSTALL_GAMESDIR})
install(FILES ${CMAKE_BINARY_DIR}/keyshow.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${CMAKE_BINARY_DIR}/keyshow.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# A session of its own at login: the show alone, and the session ends with it.
install(FILES ${CMAKE_BINARY_DIR}/xsessions/keyshow.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/xsessions)
install(FILES ${CMAKE_BINARY_DIR}/org.keyshow.keyshow.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The documentation folder: a page for parents with the gallery beside it,
# the licence in Debian's machine-readable form, and the changes.
install(FILES data/README.md data/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/gallery DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keyshow)
set(CPACK_PACKAGE_VENDOR "keyshow developers")
set(CPACK_PACKAGE_CONTACT "${KEYSHOW_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "key-press picture-and-sound show for a very young child")
# The extended description, for the parent who finds it in a package list.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Every key press plays one of eight short scenes of bold shapes (squares,
discs, a triangle, a smiling face, a scribble) with beeps and whistles;
some scenes wait for more keys, so the child drives the show. The show
fills the screen and keeps the child's keys from reaching other programs.
A parent ends it with Ctrl+Break, or by holding Ctrl+Shift+Q for 3 seconds.
.
The show can also be picked as a session of its own at the login screen.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY keyshow)
# The package holds what `cmake --install` would put in place: configure a
# package's build with -DCMAKE_INSTALL_PREFIX=/usr.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_KEYSHOW_STRIP "${CMAKE_STRIP}")
set(CPACK_KEYSHOW_GAMESDIR "${KEYSHOW_INSTALL_GAMESDIR}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/strip_package.cmake)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
include(CPack)
