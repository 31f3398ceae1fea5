# Builds for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
# the posix flavour of its GCC, whose standard library has std::thread and
# std::mutex. cmake --toolchain cmake/mingw-w64-posix.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KEYSHOW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KEYSHOW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEYSHOW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KEYSHOW_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross toolchain's own root; programs
# the build runs (the host's tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KEYSHOW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config, where a build asks it, finds the mingw tree's packages only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KEYSHOW_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The programs carry their own GCC runtime and winpthreads, so that they run
# without the toolchain's DLLs beside them (under wine, or on a computer).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
