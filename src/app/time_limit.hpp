// Runs that cannot end within the simulated time limit, refused before they
// start rather than stopped 30 simulated days in. Nearly every run is judged
// from its settings at once; one whose end lies too near the limit to tell
// is played through first without outputs, so that every run asked for
// either ends within the limit or is refused.
#pragma once

#include <cstdint>
#include <string>

#include "app/simulate_settings.hpp"
#include "machine/virtual/virtual_machine.hpp"

namespace keyshow {

enum class LimitAnswer : std::uint8_t {
  kFits,       // the run ends within the limit
  kPast,       // it cannot
  kPlayToSee,  // too near the limit to tell: EndsWithin decides
};

struct LimitJudgement {
  LimitAnswer answer = LimitAnswer::kFits;
  // Why the run cannot end within the limit, should it not: one line.
  std::string past;
};

// Judges the run from its settings alone, in no time. `limit` is in the
// machine's units.
LimitJudgement JudgeTimeLimit(const SimulateSettings& settings,
                              std::int64_t limit = kSimulatedTimeLimit);

// Plays the run through on the virtual machine with no outputs: whether it
// ends within `limit`. It takes about as long as the run itself.
bool EndsWithin(const SimulateSettings& settings, std::int64_t limit = kSimulatedTimeLimit);

}  // namespace keyshow
