// The keyshow command: the show on the desktop, or `simulate` on the
// virtual machine. Returns the exit status: 0 after Ctrl+Break or a closed
// window, 1 after a fatal error, 2 for a bad command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keyshow {

inline constexpr int kExitBadCommandLine = 2;

int RunKeyshow(int argc, char** argv);

// "HH:MM:SS.hh" (the hundredths may be left out) as hundredths since
// midnight; nothing when it is not a time of day.
std::optional<std::int64_t> ParseTimeOfDay(const std::string& text);
// A decimal number of seconds, not negative and within the simulated time
// limit, as units of 1/1193182 s.
std::optional<std::int64_t> ParseSeconds(const std::string& text);
// A decimal whole number of rounds, 1 to kMostRounds.
inline constexpr long long kMostRounds = 1000000000;
std::optional<int> ParseRounds(const std::string& text);

// An error line with every long word in it cut so.
std::string ReadableLine(const std::string& text);

}  // namespace keyshow
