// What `keyshow simulate` is asked to do, as its command line gives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace keyshow {

struct SimulateSettings {
  std::int64_t start_hundredths = 12LL * 60 * 60 * 100;
  std::optional<int> rounds;
  std::optional<std::int64_t> break_at;
  std::int64_t key_delay = 0;
  std::vector<std::int64_t> keys_at;
  std::filesystem::path trace;   // empty for none, "-" for standard output
  std::filesystem::path frames;  // a folder, or empty
  std::filesystem::path wav;     // a file, or empty
};

}  // namespace keyshow
