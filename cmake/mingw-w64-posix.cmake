# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix
# flavour: GCC's std::thread and std::mutex need its threads), tests run
# under wine.
#   cmake --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KEYSHOW_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KEYSHOW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEYSHOW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KEYSHOW_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come from the mingw tree only, programs
# (wine, pkg-config, makensis) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KEYSHOW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KEYSHOW_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One .exe that carries its own runtime: no libstdc++, libgcc or
# winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The test programs run under wine, in a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/machines/windows/wine_run.sh)
