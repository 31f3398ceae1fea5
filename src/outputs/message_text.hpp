// Text for the program's one-line messages, and paths as that text: what a
// user typed shown back safely, on every system in the same words.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace keyshow {

// The longest value a message quotes, in bytes.
inline constexpr std::size_t kLongestQuote = 60;

// Text for an error line: cut to `longest` bytes and "...", control
// characters shown as '?'.
std::string Shown(const std::string& text, std::size_t longest);
// A value quoted for an error line, cut to kLongestQuote bytes.
std::string Quote(const std::string& text);

// A path as the UTF-8 text of a message, and back: a command line's text
// names the path it spells. Where paths are bytes (POSIX) both keep every
// byte as it is, valid UTF-8 or not.
std::string PathText(const std::filesystem::path& path);
std::filesystem::path PathFromText(const std::string& text);

}  // namespace keyshow
