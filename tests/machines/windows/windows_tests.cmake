# The Windows build's own tests, run under wine (tests/machines/windows/
# wine_run.sh, CTest's CMAKE_CROSSCOMPILING_EMULATOR).

# The Windows machine's parts.
keyshow_add_tests(windows machines/windows keyshow_windows)
