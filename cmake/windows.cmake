# The program for Windows, cross-built with mingw-w64 (see
# cmake/mingw-w64-posix.cmake and the windows preset): the Windows machine
# on the Win32 API, no SDL. Debian has no mingw libpng or libsndfile, so
# `keyshow simulate` here writes the trace only, as the Node build does.

# The machine: window, keyboard hook, sound, timer.
file(GLOB KEYSHOW_WINDOWS_SOURCES CONFIGURE_DEPENDS src/machines/windows/*.cpp)
add_library(keyshow_windows STATIC ${KEYSHOW_WINDOWS_SOURCES})
target_link_libraries(keyshow_windows PUBLIC keyshow_core)
# Unicode Win32 calls, and no min/max macros to clash with the standard's.
set(KEYSHOW_WINDOWS_DEFINITIONS UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00
                                WINVER=0x0A00)
target_compile_definitions(keyshow_windows PUBLIC ${KEYSHOW_WINDOWS_DEFINITIONS})
target_link_libraries(keyshow_windows PUBLIC ole32 uuid user32 gdi32)

# The icon: the show's face, rendered by the project's own renderer, which
# is built for this machine in a build of the core of its own.
include(ExternalProject)
set(KEYSHOW_HOST_TOOLS ${CMAKE_BINARY_DIR}/host-tools)
ExternalProject_Add(keyshow_host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${KEYSHOW_HOST_TOOLS}
  # GCC 12 warns of a std::string copy in its own headers at -O2 here.
  CMAKE_ARGS -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYSHOW_CORE_ONLY=ON -DBUILD_TESTING=OFF
             -DCMAKE_CXX_FLAGS=-Wno-restrict
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${KEYSHOW_HOST_TOOLS} --target keyshow_render_icon
  BUILD_BYPRODUCTS ${KEYSHOW_HOST_TOOLS}/keyshow_render_icon
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
set(KEYSHOW_ICO ${CMAKE_BINARY_DIR}/keyshow.ico)
add_custom_command(OUTPUT ${KEYSHOW_ICO}
                   COMMAND ${KEYSHOW_HOST_TOOLS}/keyshow_render_icon --ico ${KEYSHOW_ICO} 16 20 24 32
                           40 48 64 256
                   DEPENDS keyshow_host_tools
                   COMMENT "Rendering the Windows icon from the show's face")

# The resources: the icon, the version, and the manifest (per-monitor DPI
# aware, run as the user who starts it).
set(KEYSHOW_RC_DIR ${CMAKE_BINARY_DIR}/resources)
configure_file(src/machines/windows/keyshow.manifest.in ${KEYSHOW_RC_DIR}/keyshow.manifest @ONLY)
configure_file(src/machines/windows/keyshow.rc.in ${KEYSHOW_RC_DIR}/keyshow.rc @ONLY)
set_source_files_properties(${KEYSHOW_RC_DIR}/keyshow.rc PROPERTIES
                            OBJECT_DEPENDS "${KEYSHOW_ICO};${KEYSHOW_RC_DIR}/keyshow.manifest")

# The program: its command lines, simulate, the Windows show and entry
# point (src/app/windows/), the outputs' shared part and this system's
# calls, no frames or WAV. CLI11 is header-only; its headers come from
# Debian's package without the rest of /usr/include.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11)
file(CREATE_LINK /usr/include/CLI ${CMAKE_BINARY_DIR}/cli11/CLI SYMBOLIC)
add_executable(keyshow WIN32 src/app/command_line.cpp src/app/simulate.cpp src/app/time_limit.cpp
                             ${KEYSHOW_APP_SYSTEM_SOURCES} ${KEYSHOW_OUTPUTS_SYSTEM_SOURCES}
                             src/outputs/no_file_outputs.cpp ${KEYSHOW_RC_DIR}/keyshow.rc)
target_include_directories(keyshow SYSTEM PRIVATE ${CMAKE_BINARY_DIR}/cli11)
# The build that no_file_outputs.cpp names.
target_compile_definitions(keyshow PRIVATE KEYSHOW_BUILD_NAME="the Windows build")
target_link_libraries(keyshow PRIVATE keyshow_windows keyshow_output_formats)
# wmain, the command line in UTF-16; no time stamp in the file, so that the
# same sources make the same program.
target_link_options(keyshow PRIVATE -municode -Wl,--no-insert-timestamp)

# What the installer and the zip hold: the program and its licence.
install(TARGETS keyshow RUNTIME DESTINATION .)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
include(cmake/windows/package.cmake)
