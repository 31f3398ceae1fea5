# The program for Windows, cross-built with mingw-w64 (see
# cmake/mingw-w64-posix.cmake and the windows preset): the Windows machine
# on the Win32 API, no SDL. Debian has no mingw libpng or libsndfile, so
# `keyshow simulate` here writes the trace only, as the Node build does.

# The machine: window, keyboard hook, sound, timer.
file(GLOB KEYSHOW_WINDOWS_SOURCES CONFIGURE_DEPENDS src/machines/windows/*.cpp)
list(FILTER KEYSHOW_WINDOWS_SOURCES EXCLUDE REGEX "/windows_(main|show)\\.cpp$")
add_library(keyshow_windows STATIC ${KEYSHOW_WINDOWS_SOURCES})
target_link_libraries(keyshow_windows PUBLIC keyshow_core)
# Unicode Win32 calls, and no min/max macros to clash with the standard's.
target_compile_definitions(keyshow_windows PUBLIC UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
                                                  _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(keyshow_windows PUBLIC ole32 uuid winmm user32 gdi32)
