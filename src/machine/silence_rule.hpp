// When the sound device closes, for every machine: after kQuietUnits in a
// key wait with the speaker silent, so that nothing runs while the show
// waits for a key; it opens again at the next key, and the silence counts
// afresh from there. Times are units of 1/1193182 s, the machine's own.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <optional>

#include "machine/machine.hpp"

namespace keyshow {

class SilenceRule {
 public:
  static constexpr std::int64_t kQuietUnits = 2 * kUnitsPerSecond;

  // The speaker changed at t. May be called on the timer's thread.
  void OnSpeaker(std::int64_t t, int hz) { quiet_since_.store(hz == 0 ? t : kNotQuiet); }

  // A key went into the buffer at t.
  void OnKey(std::int64_t t) {
    std::int64_t quiet = quiet_since_.load(std::memory_order_relaxed);
    while (quiet != kNotQuiet &&
           !quiet_since_.compare_exchange_weak(quiet, t, std::memory_order_relaxed)) {
    }
  }

  // In a key wait at `now`: true when the device is to close now.
  [[nodiscard]] bool CloseNow(std::int64_t now) const {
    const std::int64_t quiet = quiet_since_.load();
    return quiet != kNotQuiet && now - quiet >= kQuietUnits;
  }
  // When a key wait must look again, while the speaker is silent.
  [[nodiscard]] std::optional<std::int64_t> CloseDue() const {
    const std::int64_t quiet = quiet_since_.load();
    if (quiet == kNotQuiet) {
      return std::nullopt;
    }
    return quiet + kQuietUnits;
  }

 private:
  static constexpr std::int64_t kNotQuiet = INT64_MAX;
  // When the speaker went silent, or kNotQuiet while it sounds. Silent
  // since the start of the run.
  std::atomic<std::int64_t> quiet_since_{0};
};

}  // namespace keyshow
