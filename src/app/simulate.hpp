// `keyshow simulate`: the real show on the virtual machine, as fast as the
// processor allows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

// Runs the show and returns its exit status: 2 when a value or an output
// is refused before the run starts (nothing is made then), 1 when an
// output fails during the run (which ends there), 128 + the signal's
// number when SIGINT, SIGTERM or SIGHUP ends it.
int Simulate(const SimulateSettings& settings);

}  // namespace keyshow
