#include "app/time_limit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "app/command_line.hpp"
#include "app/simulate.hpp"
#include "machine/machine.hpp"
#include "machine/machine_time.hpp"
#include "machine/trace_line.hpp"
#include "services/run_end.hpp"
#include "show/scheduler.hpp"

namespace keyshow {

namespace {

// The show's rounds, as measured over 50 million rounds from many start
// times and about 180 key delays (the trace's round and key-wait times): a
// round lasts C + W * delay, where C is its time besides its key waits and W
// the key waits in it, the scenes' and the scheduler's (1 to 7). A change to
// the scenes' lengths needs them measured again.
//
// C's average depends a little on the key delay, which keeps the rounds in
// or out of step with the clock's hundredths and the timer's periods: 1.51 s
// with no delay, down to 1.49 s below 0.01 s, 1.47-1.50 s below 0.03 s and
// 1.45-1.48 s from there on. Each range below holds its averages with room.
struct ContentRange {
  double below_delay;  // for key delays below this
  double low;
  double high;
};
constexpr std::array<ContentRange, 3> kContent = {{
    {0.01, 1.470, 1.525},
    {0.03, 1.450, 1.515},
    {std::numeric_limits<double>::infinity(), 1.435, 1.490},
}};
// W averages 2.7153, to within 0.0005.
constexpr double kWaitsLow = 2.712;
constexpr double kWaitsHigh = 2.719;
// One round's spread: C's variance is at most 0.62, W's 5.27, and their
// covariance 1.16.
constexpr double kContentVariance = 0.64;
constexpr double kWaitsVariance = 5.30;
constexpr double kCovariance = 1.20;
// No round lies further from the average than this: C is 0 to 2.8 s.
constexpr double kFurthestFixed = 1.5;
constexpr double kFurthestPerDelay = 4.5;
// How far a run's rounds together may stray from their average: Bernstein's
// bound for a chance of e^-30, about one run in 10^13.
constexpr double kLogChance = 30.0;

// The ending prompt's delay, counted on the clock's hundredths, ends more
// than 0.49 s and at most 0.51 s after the break that began it.
constexpr double kPromptShortest = kPromptDelaySeconds - 0.02;
constexpr double kPromptLongest = kPromptDelaySeconds + 0.02;

// Bounds of a run's end, in seconds of simulated time.
struct Span {
  double earliest;
  double latest;
};

ContentRange ContentFor(double delay) {
  return *std::find_if(kContent.begin(), kContent.end(),
                       [delay](const ContentRange& range) { return delay < range.below_delay; });
}

// A run that breaks at the scheduler's key wait of round `rounds` ends after
// the rounds up to there, the prompt's delay and the prompt's key: R + 1
// waits less the one the break took. `cuts` keys or breaks may each end one
// of those waits early.
Span RoundsEnd(double rounds, double delay, double cuts) {
  const ContentRange content = ContentFor(delay);
  const double variance =
      kContentVariance + 2.0 * delay * kCovariance + delay * delay * kWaitsVariance;
  const double furthest = kFurthestFixed + kFurthestPerDelay * delay;
  const double stray =
      std::sqrt(2.0 * rounds * variance * kLogChance) + 2.0 / 3.0 * furthest * kLogChance;
  // Whatever the rounds hold, every one but the last waits for the
  // scheduler's key, and the prompt for its own.
  const double fewest_waits = std::max(0.0, rounds - cuts) * delay + kPromptShortest;
  return {
      .earliest = std::max(fewest_waits, rounds * (content.low + kWaitsLow * delay) - stray -
                                             cuts * delay + kPromptShortest),
      .latest = rounds * (content.high + kWaitsHigh * delay) + stray + kPromptLongest,
  };
}

// A run that breaks at `at` ends with the prompt's key: the first scripted
// key once the prompt waits (those before are emptied away), or the key
// delay's.
Span BreakEnd(double at, double delay, const std::vector<double>& keys) {
  Span end{.earliest = at + kPromptShortest + delay, .latest = at + kPromptLongest + delay};
  for (const double key : keys) {
    if (key >= at + kPromptShortest) {
      end.earliest = std::min(end.earliest, key);
    }
    if (key > at + kPromptLongest) {
      end.latest = std::min(end.latest, key);
    }
  }
  return end;
}

std::string LimitText(std::int64_t limit) {
  constexpr std::int64_t kDay = 86400 * kUnitsPerSecond;
  if (limit % kDay == 0) {
    const std::int64_t days = limit / kDay;
    return "the simulated time limit of " + std::to_string(days) + (days == 1 ? " day" : " days");
  }
  return "the simulated time limit of " + ExactNumber(SecondsFromUnits(limit)) + " s";
}

// The most rounds that surely fit: what the refusal suggests instead.
long long MostRoundsThatFit(double delay, double limit) {
  long long fit = 0;
  long long past = kMostRounds + 1;
  while (past - fit > 1) {
    const long long mid = fit + (past - fit) / 2;
    (RoundsEnd(static_cast<double>(mid), delay, 0).latest <= limit ? fit : past) = mid;
  }
  return fit;
}

std::string PastText(const SimulateSettings& settings, double delay, double limit,
                     std::int64_t limit_units) {
  const std::string limit_text = LimitText(limit_units);
  const std::string delay_text = "a key delay of " + ExactNumber(delay) + " s";
  if (settings.break_at) {
    // With a break asked for, it is what would have ended the run in time.
    return "--break-at: the ending prompt's key, " + ExactNumber(delay) +
           " s after the break, would come after " + limit_text;
  }
  if (!settings.rounds) {
    return "nothing ends the run before " + limit_text;
  }
  std::string text =
      "--rounds " + std::to_string(*settings.rounds) + ": more rounds than fit in " + limit_text;
  const long long fit = MostRoundsThatFit(delay, limit) / 1000 * 1000;
  if (fit > 0) {
    return text + " (about " + std::to_string(fit) + " with " + delay_text + ")";
  }
  return text + " with " + delay_text;
}

}  // namespace

LimitJudgement JudgeTimeLimit(const SimulateSettings& settings, std::int64_t limit) {
  const double limit_seconds = SecondsFromUnits(limit);
  const double delay = SecondsFromUnits(settings.key_delay);
  std::vector<double> keys;
  keys.reserve(settings.keys_at.size());
  for (const std::int64_t key : settings.keys_at) {
    keys.push_back(SecondsFromUnits(key));
  }

  std::optional<Span> end;
  if (settings.rounds) {
    // A break asked for may answer the prompt, as a key does.
    const double cuts = static_cast<double>(keys.size()) + (settings.break_at ? 1.0 : 0.0);
    end = RoundsEnd(static_cast<double>(*settings.rounds), delay, cuts);
  }
  if (settings.break_at) {
    const Span at_break = BreakEnd(SecondsFromUnits(*settings.break_at), delay, keys);
    // Whichever comes first ends the run.
    end = end ? Span{.earliest = std::min(end->earliest, at_break.earliest),
                     .latest = std::min(end->latest, at_break.latest)}
              : at_break;
  }

  if (!end) {
    // Keys alone never end a run.
    constexpr double kNever = std::numeric_limits<double>::infinity();
    end = Span{.earliest = kNever, .latest = kNever};
  }

  LimitJudgement judgement;
  if (end->latest <= limit_seconds) {
    judgement.answer = LimitAnswer::kFits;
  } else if (end->earliest > limit_seconds) {
    judgement.answer = LimitAnswer::kPast;
  } else {
    judgement.answer = LimitAnswer::kPlayToSee;
  }
  if (judgement.answer != LimitAnswer::kFits) {
    judgement.past = PastText(settings, delay, limit_seconds, limit);
  }
  return judgement;
}

bool EndsWithin(const SimulateSettings& settings, std::int64_t limit) {
  VirtualOptions options = MachineOptions(settings);
  options.time_limit = limit;
  VirtualMachine machine(std::move(options));
  bool ended = true;
  // Nothing but the limit can stop a run with no outputs.
  PlayRun(machine, [&ended](const std::exception& /*error*/) { ended = false; });
  return ended;
}

}  // namespace keyshow
