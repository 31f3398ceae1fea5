// The process's start on Windows. The program is a windowed one, so that
// started from the Start menu it opens no console; started from a console,
// it writes there as on other systems, unless its streams were given
// elsewhere (a file, a pipe).
#include "app/process_start.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace keyshow {

namespace {

bool HasStream(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

bool PrepareProcess() {
  const bool has_output = HasStream(STD_OUTPUT_HANDLE);
  const bool has_error = HasStream(STD_ERROR_HANDLE);
  if ((!has_output || !has_error) && AttachConsole(ATTACH_PARENT_PROCESS) != FALSE) {
    // The C library's streams and the system's own handles both reach it.
    FILE* stream = nullptr;
    if (!has_output && freopen_s(&stream, "CONOUT$", "w", stdout) == 0) {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the C library's handle of the descriptor
      SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    }
    if (!has_error && freopen_s(&stream, "CONOUT$", "w", stderr) == 0) {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the C library's handle of the descriptor
      SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
    }
  }
  // Lines end in a line feed alone, as on every system (the trace's too).
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  // No dialog of the system's for a drive that fails: the show's own words.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  return true;
}

}  // namespace keyshow
