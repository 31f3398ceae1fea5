// Which runs `keyshow simulate` takes against its time limit: every run it
// takes ends within the limit, and every run it refuses could not. Short
// limits keep the runs short here; the judgement is the same at 30 days.
#include "app/time_limit.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/simulate.hpp"
#include "machine/machine_time.hpp"
#include "machine/trace_line.hpp"
#include "show/scheduler.hpp"

namespace keyshow {
namespace {

struct AskedRun {
  std::optional<int> rounds;
  double delay = 1.0;
  std::optional<double> break_at;
  std::vector<double> keys_at;

  [[nodiscard]] SimulateSettings Settings() const {
    SimulateSettings settings;
    settings.rounds = rounds;
    settings.key_delay = UnitsFromSeconds(delay);
    if (break_at) {
      settings.break_at = UnitsFromSeconds(*break_at);
    }
    for (const double key : keys_at) {
      settings.keys_at.push_back(UnitsFromSeconds(key));
    }
    return settings;
  }
};

std::string Describe(const AskedRun& run) {
  std::string text;
  if (run.rounds) {
    text += "--rounds " + std::to_string(*run.rounds) + " ";
  }
  if (run.break_at) {
    text += "--break-at " + ExactNumber(*run.break_at) + " ";
  }
  text += "--key-delay " + ExactNumber(run.delay);
  for (const double key : run.keys_at) {
    text += " --key-at " + ExactNumber(key);
  }
  return text;
}

// Where the run really ends: played through with no limit.
std::int64_t PlayedEnd(const SimulateSettings& settings) {
  VirtualOptions options = MachineOptions(settings);
  options.time_limit = std::numeric_limits<std::int64_t>::max();
  VirtualMachine machine(options);
  PlayRun(machine, [](const std::exception& error) { ADD_FAILURE() << error.what(); });
  return machine.now();
}

// Whether simulate takes the run: judged at once, or played first.
bool Taken(const SimulateSettings& settings, std::int64_t limit) {
  switch (JudgeTimeLimit(settings, limit).answer) {
    case LimitAnswer::kFits: return true;
    case LimitAnswer::kPast: return false;
    case LimitAnswer::kPlayToSee: return EndsWithin(settings, limit);
  }
  return false;
}

TEST(TimeLimit, RunsAroundTheLimitAreTakenExactlyWhenTheyEndWithinIt) {
  struct Case {
    AskedRun run;
    double limit;  // seconds
    bool fits;
  };
  // From noon, a limit of 600 s: 144 rounds end at 596.16 s, 145 at 605.28 s.
  // A refusal from the least waiting the rounds need took every run past
  // the boundary here, and each then failed at the limit.
  const std::vector<Case> cases = {
      {{.rounds = 144}, 600, true},
      {{.rounds = 145}, 600, false},
      {{.rounds = 405, .delay = 0}, 600, true},   // 599.30 s
      {{.rounds = 406, .delay = 0}, 600, false},  // 601.12 s
      // Keys of the script shorten the waits they answer.
      {{.rounds = 254, .delay = 0.25, .keys_at = {10, 20, 30, 40, 50}}, 530, true},   // 528.15 s
      {{.rounds = 255, .delay = 0.25, .keys_at = {10, 20, 30, 40, 50}}, 530, false},  // 530.91 s
      // A break: the prompt's delay on the clock (0.50 s here, 0.49 s
      // there), then its key.
      {{.break_at = 598.4}, 600, true},                   // 599.90 s
      {{.break_at = 598.6}, 600, false},                  // 600.09 s
      {{.break_at = 598.6, .keys_at = {5}}, 600, false},  // a key before the break is emptied away
      {{.break_at = 598.6, .keys_at = {599.5}},
       600,
       true},  // one while the prompt waits answers it
      // Both: whichever comes first ends the run.
      {{.rounds = 1000, .break_at = 598.4}, 600, true},
      {{.rounds = 144, .break_at = 599.5}, 600, true},
      {{.rounds = 145, .break_at = 598.6}, 600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.run));
    const SimulateSettings settings = c.run.Settings();
    const std::int64_t limit = UnitsFromSeconds(c.limit);
    ASSERT_EQ(PlayedEnd(settings) <= limit, c.fits)
        << "the run's end moved: " << SecondsFromUnits(PlayedEnd(settings));
    EXPECT_EQ(Taken(settings, limit), c.fits);
  }
}

TEST(TimeLimit, ARunEndingOnTheLimitIsTakenAndOneUnitLessIsNot) {
  const std::vector<AskedRun> runs = {
      {.rounds = 30},
      {.rounds = 7, .delay = 40, .keys_at = {3, 100.5}},
      {.rounds = 50, .delay = 0},
      {.delay = 0.3, .break_at = 77.7},
  };
  for (const AskedRun& run : runs) {
    SCOPED_TRACE(Describe(run));
    const SimulateSettings settings = run.Settings();
    const std::int64_t end = PlayedEnd(settings);
    EXPECT_TRUE(Taken(settings, end));
    EXPECT_FALSE(Taken(settings, end - 1));
    const LimitJudgement judgement = JudgeTimeLimit(settings, end - 1);
    EXPECT_NE(judgement.answer, LimitAnswer::kFits);
    EXPECT_FALSE(judgement.past.empty());
  }
}

// The judgement at once must never contradict a run as played: checked
// where it is closest, the limits just either side of the run's end, over
// runs from several start times and key delays.
TEST(TimeLimit, JudgementsAtOnceHoldForRunsAsPlayed) {
  const std::vector<std::pair<std::int64_t, AskedRun>> runs = {
      {0, {.rounds = 1}},
      {8639900, {.rounds = 3000}},
      {4320000, {.rounds = 2000, .delay = 0}},
      {2160037, {.rounds = 1500, .delay = 0.0549254, .keys_at = {1, 2, 3, 1000}}},
      {6480000, {.rounds = 40, .delay = 1000}},
      {1186255, {.rounds = 3, .delay = 100000}},
  };
  for (const auto& [start, run] : runs) {
    SCOPED_TRACE(Describe(run));
    SimulateSettings settings = run.Settings();
    settings.start_hundredths = start;
    const std::int64_t end = PlayedEnd(settings);
    EXPECT_NE(JudgeTimeLimit(settings, end - 1).answer, LimitAnswer::kFits);
    EXPECT_NE(JudgeTimeLimit(settings, end).answer, LimitAnswer::kPast);
  }
}

// At the real limit nothing is played here: runs a few percent or more
// either side of where they stop fitting are judged at once. From noon with
// a key delay of 1 s, 617,875 rounds end within 30 days and 617,876 do not;
// with none, about 1,715,900 do; with 3 s, about 269,400.
TEST(TimeLimit, RunsAwayFromTheLimitAreJudgedAtOnce) {
  struct Case {
    AskedRun run;
    LimitAnswer answer;
  };
  const std::vector<Case> cases = {
      {{.rounds = 605000}, LimitAnswer::kFits},
      {{.rounds = 618000}, LimitAnswer::kPlayToSee},
      {{.rounds = 631000}, LimitAnswer::kPast},
      {{.rounds = 1000000000}, LimitAnswer::kPast},
      {{.rounds = 1680000, .delay = 0}, LimitAnswer::kFits},
      {{.rounds = 1780000, .delay = 0}, LimitAnswer::kPast},
      {{.rounds = 263000, .delay = 3}, LimitAnswer::kFits},
      {{.rounds = 275000, .delay = 3}, LimitAnswer::kPast},
      {{.rounds = 631000, .keys_at = {1, 2, 3}}, LimitAnswer::kPast},
      // Two rounds wait at least twice: whether they wait more only their
      // scenes tell.
      {{.rounds = 2, .delay = 1295000}, LimitAnswer::kPlayToSee},
      {{.rounds = 2, .delay = 1296000}, LimitAnswer::kPast},
      {{.break_at = 2591998}, LimitAnswer::kFits},
      {{.break_at = 2591998.5}, LimitAnswer::kPlayToSee},
      {{.break_at = 2591999}, LimitAnswer::kPast},
      {{.break_at = 2591999, .keys_at = {5}}, LimitAnswer::kPast},
      {{.break_at = 2591999, .keys_at = {2591999.9}}, LimitAnswer::kFits},
      {{.rounds = 1000000, .break_at = 1000}, LimitAnswer::kFits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.run));
    EXPECT_EQ(JudgeTimeLimit(c.run.Settings()).answer, c.answer);
  }
}

}  // namespace
}  // namespace keyshow
