/*
 * Makes text fit for one-line messages by cutting it and masking control characters, and converts
 * paths to and from UTF-8 text.
 */
#include "outputs/message_text.hpp"

namespace keyshow {

// The limit is tested before each byte is added, so text of exactly `longest` bytes stays whole.
// With a limit of 4, "abcéx" becomes "abc...", because the half-copied é is dropped.
std::string Shown(const std::string& text, std::size_t longest) {
  std::string shown;
  for (const char c : text) {
    if (shown.size() >= longest) {
      // Not inside a character of several bytes.
      while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0U) == 0x80U) {
        shown.pop_back();
      }
      if (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0x80U) != 0) {
        shown.pop_back();
      }
      return shown + "...";
    }
    // Control characters would break the line.
    shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  }
  return shown;
}

std::string Quote(const std::string& text) { return "'" + Shown(text, kLongestQuote) + "'"; }

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::filesystem::path PathFromText(const std::string& text) {
  return {std::u8string(text.begin(), text.end())};
}

}  // namespace keyshow
