// A test's reader of the program's message box: waits (30 s at most) for
// the dialog titled "keyshow", writes its text to standard output as UTF-8,
// and presses its OK button. Exits 1 when no such dialog came.
//   message_box_text.exe
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL CALLBACK TextOf(HWND child, LPARAM out) {
  wchar_t name[16] = {};
  GetClassNameW(child, name, 16);
  if (lstrcmpiW(name, L"Static") == 0) {
    wchar_t text[1024] = {};
    const int length = GetWindowTextW(child, text, 1024);
    if (length > 0) {
      auto& lines = *reinterpret_cast<std::wstring*>(out);  // NOLINT: the callback's own data
      lines += std::wstring(text, static_cast<std::size_t>(length)) + L"\n";
    }
  }
  return TRUE;
}

}  // namespace

int wmain() {
  for (int tries = 0; tries < 300; ++tries) {
    HWND dialog = FindWindowW(L"#32770", L"keyshow");
    if (dialog != nullptr) {
      std::wstring lines;
      EnumChildWindows(dialog, &TextOf, reinterpret_cast<LPARAM>(&lines));  // NOLINT
      const int size =
          WideCharToMultiByte(CP_UTF8, 0, lines.c_str(), -1, nullptr, 0, nullptr, nullptr);
      std::string text(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
      WideCharToMultiByte(CP_UTF8, 0, lines.c_str(), -1, text.data(), size, nullptr, nullptr);
      (void)std::fputs(text.c_str(), stdout);
      (void)std::fflush(stdout);
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      return 0;
    }
    Sleep(100);
  }
  return 1;
}
