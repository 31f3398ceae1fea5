#include "app/time_limit.hpp"

#include <algorithm>
#include <cmath>

#include "machine/machine.hpp"
#include "machine/trace_line.hpp"
#include "machine/virtual/virtual_machine.hpp"
#include "services/run_end.hpp"

namespace keyshow {

namespace {

// The show's rounds on average, measured over tens of thousands of rounds
// from several start times: 1.46 s besides their key waits, and 2.70 key
// waits a round (the scenes' and the scheduler's).
constexpr double kMeanRoundSeconds = 1.46;
constexpr double kMeanWaitsPerRound = 2.70;
// From this many rounds on, a run's length is within a fraction of a
// percent of the average; a tenth is left for chance all the same.
constexpr double kManyRounds = 10000;
constexpr double kChance = 0.9;

}  // namespace

std::string PastTimeLimit(const SimulateSettings& settings) {
  const auto unit = static_cast<double>(kUnitsPerSecond);
  const double limit = static_cast<double>(kSimulatedTimeLimit) / unit;
  const double delay = static_cast<double>(settings.key_delay) / unit;
  const auto keys = static_cast<double>(settings.keys_at.size());
  const std::string limit_text = "the simulated time limit of 30 days";
  if (settings.rounds && !settings.break_at) {
    const auto rounds = static_cast<double>(*settings.rounds);
    // Every round but the last waits for a key in the scheduler, and so
    // does the ending prompt: keys of the script may answer some of them,
    // the key delay answers the others.
    // The ending prompt also comes only after its own delay.
    double shortest = std::max(0.0, rounds - keys) * delay + kPromptDelaySeconds;
    if (rounds >= kManyRounds) {
      shortest =
          std::max(shortest, kChance * (rounds * kMeanRoundSeconds +
                                        std::max(0.0, rounds * kMeanWaitsPerRound - keys) * delay));
    }
    if (shortest > limit) {
      const double fit =
          std::floor(limit / (kMeanRoundSeconds + kMeanWaitsPerRound * delay) / 1000.0) * 1000.0;
      std::string text = "--rounds " + std::to_string(*settings.rounds) +
                         ": more rounds than fit in " + limit_text;
      if (fit >= 1000.0) {
        text +=
            " (about " + ExactNumber(fit) + " with a key delay of " + ExactNumber(delay) + " s)";
      } else {
        text += " with a key delay of " + ExactNumber(delay) + " s";
      }
      return text;
    }
  }
  if (settings.break_at && !settings.rounds && keys == 0 &&
      static_cast<double>(*settings.break_at) / unit + kPromptDelaySeconds + delay > limit) {
    return "--break-at: the ending prompt's key, " + ExactNumber(delay) +
           " s after the break, would come after " + limit_text;
  }
  return {};
}

}  // namespace keyshow
