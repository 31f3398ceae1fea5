/*
 * Converts text between UTF-8 and UTF-16 and turns a system error code into one line for a
 * message. Each conversion calls the system twice, once for the length and once for the text.
 * ErrorCodeText fetches the system's words in UTF-16 and passes them through Utf8FromWide.
 */
#include "machines/windows/windows_text.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace keyshow {

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  // The input's length is passed explicitly, so it needs no closing zero and none is counted in
  // the size. A failed call gives 0, which leaves the result empty.
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string ErrorCodeText(std::uint32_t code) {
  std::array<char, 16> hex{};
  (void)std::snprintf(hex.data(), hex.size(), "0x%08X", static_cast<unsigned>(code));
  wchar_t* words = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the call's own convention
      reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::string text;
  if (length > 0 && words != nullptr) {
    text = Utf8FromWide(std::wstring_view(words, length));
  }
  // The system allocated this buffer for the call, so it is released here once its text is copied.
  LocalFree(words);
  // One line, without the closing full stop and line break.
  for (char& c : text) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  // In English, code 5 comes as "Access is denied." with a line break and leaves as "Access is
  // denied (0x00000005)".
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? std::string(hex.data()) : text + " (" + hex.data() + ")";
}

}  // namespace keyshow
