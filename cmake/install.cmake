# What `cmake --install` puts in place, and the Debian package CPack makes.
include(GNUInstallDirs)

# Debian keeps games' programs in /usr/games; the desktop entry, the session
# entry and the manual page name the program there.
set(KEYSHOW_INSTALL_GAMESDIR games CACHE STRING
    "Where the program goes, relative to the install prefix")
set(KEYSHOW_PACKAGE_MAINTAINER "" CACHE STRING
    "The Debian package's maintainer, \"Name <address>\": whoever builds the package")
if(NOT KEYSHOW_PACKAGE_MAINTAINER)
  message(STATUS "KEYSHOW_PACKAGE_MAINTAINER is not set: cpack makes no Debian package until it is")
endif()

# The icon is the show's own face, rendered by the program's drawing code
# (keyshow_render_icon) in each of the usual sizes.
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

# The build tree's copies of the entries and the manual page, for the
# configured prefix (the tests read them); `cmake --install` makes them again
# for the prefix it installs to.
set(KEYSHOW_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(KEYSHOW_FILES_DIR ${CMAKE_BINARY_DIR}/data)
set(KEYSHOW_FILES_PREFIX ${CMAKE_INSTALL_PREFIX})
set(KEYSHOW_DATADIR ${CMAKE_INSTALL_DATADIR})
set(KEYSHOW_MANDIR ${CMAKE_INSTALL_MANDIR})
set(KEYSHOW_DOCDIR ${CMAKE_INSTALL_DOCDIR})
include(cmake/installed_files.cmake)
configure_file(data/org.keyshow.keyshow.metainfo.xml
               ${CMAKE_BINARY_DIR}/org.keyshow.keyshow.metainfo.xml @ONLY)
configure_file(data/changelog ${CMAKE_BINARY_DIR}/changelog @ONLY)

# The changelog is installed compressed, without a time stamp in the file,
# so that the same sources give the same package.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
                   COMMAND sh -c "gzip -9n -c changelog >changelog.gz"
                   DEPENDS ${CMAKE_BINARY_DIR}/changelog
                   WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                   VERBATIM)
add_custom_target(keyshow_data ALL DEPENDS ${KEYSHOW_ICONS} ${CMAKE_BINARY_DIR}/changelog.gz)

install(TARGETS keyshow RUNTIME DESTINATION ${KEYSHOW_INSTALL_GAMESDIR})
# The entries and the manual page name the program where this install puts
# it: made at install time, for the prefix given then. (DESTDIR, which
# stages an install elsewhere, is added by file(INSTALL) and named nowhere.)
install(CODE "
  set(KEYSHOW_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(KEYSHOW_FILES_DIR \"${CMAKE_BINARY_DIR}/installed\")
  set(KEYSHOW_FILES_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(KEYSHOW_INSTALL_GAMESDIR \"${KEYSHOW_INSTALL_GAMESDIR}\")
  set(KEYSHOW_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(KEYSHOW_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(KEYSHOW_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/installed_files.cmake\")
  file(INSTALL DESTINATION \"\${KEYSHOW_DATA_DIR}/applications\" TYPE FILE
       FILES \"\${KEYSHOW_FILES_DIR}/applications/keyshow.desktop\")
  # A session of its own at login: the show alone, and the session ends with it.
  file(INSTALL DESTINATION \"\${KEYSHOW_DATA_DIR}/xsessions\" TYPE FILE
       FILES \"\${KEYSHOW_FILES_DIR}/xsessions/keyshow.desktop\")
  file(INSTALL DESTINATION \"\${KEYSHOW_MAN_DIR}/man6\" TYPE FILE
       FILES \"\${KEYSHOW_FILES_DIR}/keyshow.6.gz\")
  if(NOT KEYSHOW_DATA_DIR STREQUAL \"/usr/share\")
    message(STATUS \"Display managers look for sessions in /usr/share/xsessions; \"
                   \"the Key Show session installed in \${KEYSHOW_DATA_DIR}/xsessions is offered \"
                   \"at login once linked there (see the README, 'A session of its own')\")
  endif()
")
install(FILES ${CMAKE_BINARY_DIR}/org.keyshow.keyshow.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The documentation folder: a page for parents with the gallery beside it,
# the licence in Debian's machine-readable form, the changes, and Xorg's
# settings that close the server's own keys on a normal desktop.
install(FILES data/README.md data/copyright ${CMAKE_BINARY_DIR}/changelog.gz data/xorg-keyshow.conf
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
# The same sources give the same package: the files' times are the sources'
# (CPack writes every file with SOURCE_DATE_EPOCH's time and in a fixed order).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/package_time.cmake)
set(CPACK_KEYSHOW_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
include(CPack)
