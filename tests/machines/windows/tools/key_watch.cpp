// A test's witness of what reaches the system: a low-level keyboard hook
// installed before the show's, which the system calls after the show's for
// every key the show lets through, and never for a key the show holds.
// Writes each key going down as its virtual-key code, one a line, to the
// file named, flushed at once; "ready" first, once the hook is in place.
//   key_watch.exe FILE
#include <windows.h>

#include <cstdio>

namespace {

std::FILE* out = nullptr;

LRESULT CALLBACK Watch(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)) {
    const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);  // NOLINT: the hook's data
    (void)std::fprintf(out, "%lu\n", static_cast<unsigned long>(key.vkCode));
    (void)std::fflush(out);
  }
  return CallNextHookEx(nullptr, code, message, data);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 || _wfopen_s(&out, argv[1], L"wb") != 0 || out == nullptr) {
    return 2;
  }
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &Watch, GetModuleHandleW(nullptr), 0);
  if (hook == nullptr) {
    return 1;
  }
  (void)std::fprintf(out, "ready\n");
  (void)std::fflush(out);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    DispatchMessageW(&message);
  }
  UnhookWindowsHookEx(hook);
  return 0;
}
