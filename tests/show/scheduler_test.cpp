// The scheduler's pick and its no-repeat rule, and whole runs of the show
// loop on the virtual machine.
#include "show/scheduler.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "harness.hpp"
#include "services/waits.hpp"

namespace keyshow {
namespace {

using testing::Rig;
using testing::Seconds;

// The state from which the generator's next value is k / 2^24.
std::uint32_t StateBefore(std::uint32_t k) {
  // The multiplier's inverse modulo 2^24, by Newton's iteration.
  std::uint32_t inverse = RandomGenerator::kMultiplier;
  // An odd number is its own inverse modulo 8, so the start value has 3 correct low bits. Each
  // step doubles them: 6, 12, 24, so five steps are more than enough. Unsigned overflow wraps
  // modulo 2^32, which leaves the low 24 bits right.
  for (int i = 0; i < 5; ++i) {
    inverse *= 2U - RandomGenerator::kMultiplier * inverse;
  }
  // Runs the generator's step backwards: take off the increment, then multiply by the inverse. A k
  // below the increment wraps around harmlessly, since the mask keeps only the low 24 bits.
  return ((k - RandomGenerator::kIncrement) * inverse) & RandomGenerator::kMask;
}

TEST(PickScene, DrawsOfZeroAndJustBelowOneGiveTheEndsOfTheRule) {
  struct Case {
    std::uint32_t k;
    SceneNumber first;
    SceneNumber second;
  };
  const Case cases[] = {
      {0, 1, 2},                       // a repeated 1 becomes 2
      {RandomGenerator::kMask, 8, 9},  // just below 1: 8, and a repeated 8 becomes 9
  };
  for (const Case& c : cases) {
    Rig rig;
    Scheduler scheduler(rig.services);
    rig.services.random().set_state(StateBefore(c.k));
    EXPECT_EQ(scheduler.PickScene(), c.first);
    // Setting the same state again repeats the draw exactly, so the second pick is sure to meet
    // the no-repeat rule.
    rig.services.random().set_state(StateBefore(c.k));
    EXPECT_EQ(scheduler.PickScene(), c.second);
    EXPECT_EQ(scheduler.last_scene(), c.second);
  }
}

TEST(PickScene, TransitionsFollowTheRulesOdds) {
  Rig rig;
  Scheduler scheduler(rig.services);
  constexpr int kPicks = 2'000'000;
  std::array<std::array<int, 10>, 10> counts{};
  SceneNumber last = 0;
  for (int i = 0; i < kPicks; ++i) {
    const SceneNumber n = scheduler.PickScene();
    ASSERT_NE(n, last) << "two rounds in a row had the same number";
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 9);
    // Rows are the previous scene and columns the new one. Row 0 receives just the first pick, so
    // the check below starts at row 1.
    ++counts[static_cast<std::size_t>(last)][static_cast<std::size_t>(n)];
    last = n;
  }
  // The chance of each transition in eighths, from the rule.
  const auto eighths = [](int from, int to) {
    // A draw gives 1 to 8, so after 9, or at the start, it can't be a repeat and each of the eight
    // scenes keeps one eighth.
    if (from == 0 || from == 9) return to <= 8 ? 1 : 0;
    if (to == from) return 0;
    // Two draws lead here: after 3, a drawn 4 and a drawn 3 both give 4.
    if (from <= 7 && to == from + 1) return 2;
    // Scene 9 comes only from a repeated 8, so it has one eighth after 8 and none after the
    // others.
    return to <= 8 || from == 8 ? 1 : 0;
  };
  for (int from = 1; from <= 9; ++from) {
    int total = 0;
    for (const int count : counts[static_cast<std::size_t>(from)]) total += count;
    ASSERT_GT(total, 0) << "scene " << from << " never came";
    for (int to = 1; to <= 9; ++to) {
      const double seen = counts[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)];
      const double expected = total * eighths(from, to) / 8.0;
      // The tolerance is 2% of the row's total, not of the expected count: a one-eighth transition
      // passes between 10.5% and 14.5%, well apart from the two-eighths one at 25%.
      EXPECT_NEAR(seen, expected, 0.02 * total) << from << " -> " << to;
    }
  }
}

TEST(PickScene, TheFirstRoundAlwaysPlaysAScene) {
  // The step samples 4094 draws over the whole range, from 0 to 16777207, nine short of 2^24. The
  // scheduler is new for each, so no earlier scene can turn an 8 into a 9.
  for (std::uint32_t k = 0; k < (1U << 24U); k += 4099) {
    Rig rig;
    Scheduler scheduler(rig.services);
    rig.services.random().set_state(StateBefore(k));
    const SceneNumber n = scheduler.PickScene();
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 8);
  }
}

// A run of the show loop with scripted keys, ended by Ctrl+Break.
struct ShowRun {
  explicit ShowRun(VirtualOptions options) : rig(std::move(options)) {
    // The whole show runs inside the constructor, so a test that holds a ShowRun looks at a
    // finished run. The initial -1 can't be mistaken for either exit status the tests expect, 0 or
    // 1.
    code = PlayShow(rig.services);
  }
  Rig rig;
  int code = -1;
};

VirtualOptions Scripted(std::optional<int> rounds, std::optional<double> break_at = {}) {
  VirtualOptions options;
  options.break_at_round = rounds;
  // Tests whether a time was given, not its value, so a break at 0.0 is still scheduled.
  if (break_at) options.break_at = Seconds(*break_at);
  options.key_delay = Seconds(1.0);
  return options;
}

TEST(RunShow, SeedsFromTheClockOncePicksEachRoundAndWaitsAfterEvery) {
  VirtualOptions options = Scripted(50);
  // 86399.5 is exact in a float, so the seed can be compared for equality below.
  options.start_hundredths = 8640000 - 50;  // 23:59:59.50
  ShowRun run(options);
  EXPECT_EQ(run.code, 0);

  const auto starts = run.rig.Of(EventKind::kStart);
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(starts[0].second.number, 86399.5);
  const auto& events = run.rig.machine.events();
  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events[1].second.kind, EventKind::kReseed) << "seeded once, before the first pick";
  EXPECT_EQ(events[1].second.number, 86399.5);
  EXPECT_EQ(events[2].second.kind, EventKind::kRound);

  // Every round ends in the scheduler's own wait before the next round;
  // only the scribble (scene 3) reseeds again.
  int rounds = 0;
  int scheduler_waits = 0;
  std::int64_t last = 0;
  bool waited = true;
  // Starts at the first round, past the opening reseed, which would fail the scene 3 check because
  // no scene has been played yet.
  for (std::size_t i = 2; i < events.size(); ++i) {
    const Event& e = events[i].second;
    if (e.kind == EventKind::kRound) {
      EXPECT_TRUE(waited) << "round " << rounds << " had no scheduler wait";
      EXPECT_NE(e.a, last);
      last = e.a;
      waited = false;
      ++rounds;
    } else if (e.kind == EventKind::kWait && e.by == WaitBy::kScheduler) {
      waited = true;
      ++scheduler_waits;
    } else if (e.kind == EventKind::kReseed) {
      EXPECT_EQ(last, 3) << "a reseed outside the scribble";
    }
  }
  EXPECT_EQ(rounds, 50);
  // The check at each new round covers the round before it. This count also covers the fiftieth,
  // which has no round after it.
  EXPECT_EQ(scheduler_waits, 50);
}

// What the end of a run wrote, in order.
std::vector<std::string> Texts(const Rig& rig) {
  std::vector<std::string> out;
  for (const auto& [t, event] : rig.Of(EventKind::kText)) out.push_back(event.text);
  return out;
}

TEST(RunShow, CtrlBreakBeforeTheFirstSceneEndsTheRunBeforeAnything) {
  ShowRun run(Scripted(std::nullopt, 0.0));
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.rig.Of(EventKind::kRound).empty());
  EXPECT_TRUE(run.rig.Of(EventKind::kMode).empty());
  EXPECT_EQ(Texts(run.rig),
            (std::vector<std::string>{"*Break*", "Hit any key to return to system"}));
  const auto waits = run.rig.Of(EventKind::kWait);
  ASSERT_EQ(waits.size(), 1U);
  EXPECT_EQ(waits[0].second.by, WaitBy::kPrompt);
  EXPECT_GE(waits[0].first, Seconds(0.5)) << "after the prompt's short delay";
  const auto ends = run.rig.Of(EventKind::kEnd);
  ASSERT_EQ(ends.size(), 1U);
  EXPECT_EQ(ends[0].second.a, 0);
  EXPECT_EQ(run.rig.machine.exit_code(), 0);
}

TEST(RunShow, KeysPressedAheadAreNotFlushed) {
  // Three keys at the start: whichever waits come first, the first three
  // end the moment they begin.
  VirtualOptions options = Scripted(4);
  options.keys_at = {0, 0, 0};
  ShowRun run(options);
  const auto waits = run.rig.Of(EventKind::kWait);
  const auto keys = run.rig.Of(EventKind::kKey);
  ASSERT_GE(keys.size(), 4U);
  for (std::size_t i = 0; i < 3; ++i) {
    // Waits and keys pair up by index. Had the show emptied the buffer before a wait, that wait's
    // key would come later than its start.
    EXPECT_EQ(keys[i].first, waits[i].first) << "wait " << i;
  }
  EXPECT_GT(keys[3].first, waits[3].first) << "the fourth wait waits for the key delay";
}

// A show body that ends with Ctrl+Break at a chosen moment.
struct Ending {
  const char* where;
  std::function<void(Services&)> show;
  // In seconds. It must fall while the first tone still sounds, so that the first speaker-off
  // event is the one caused by the break.
  double break_at;
};

TEST(EndOfRun, CtrlBreakAnywhereEndsTheRunOnceWithTheToneStoppedBeforeThePrompt) {
  const Ending endings[] = {
      {"a pause",
       [](Services& s) {
         s.PlayTone(1000, 6.0F);
         PauseLong(s);
       },
       0.2},
      {"a key wait",
       [](Services& s) {
         s.PlayTone(1000, 6.0F);
         WaitForKey(s);
       },
       0.2},
      {"PlayTone's wait",
       [](Services& s) {
         // Queues tones without end, so the player falls behind and PlayTone itself has to wait;
         // the break then arrives inside that call.
         for (;;) s.PlayTone(1000, 6.0F);
       },
       0.2},
  };
  for (const Ending& ending : endings) {
    VirtualOptions options = Scripted(std::nullopt, ending.break_at);
    Rig rig(options);
    const int code = PlayUntilEnd(rig.services, [&] { ending.show(rig.services); });
    EXPECT_EQ(code, 0) << ending.where;
    EXPECT_EQ(Texts(rig), (std::vector<std::string>{"*Break*", "Hit any key to return to system"}))
        << ending.where;
    EXPECT_EQ(rig.Of(EventKind::kEnd).size(), 1U) << ending.where;

    // The speaker goes off at the moment of the break, before the prompt.
    const auto& events = rig.machine.events();
    // The size stands for "not found", and each index is set only while it still holds that value,
    // so both keep the first match.
    std::size_t off = events.size();
    std::size_t prompt = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Event& e = events[i].second;
      if (e.kind == EventKind::kSpeaker && e.a == 0 && off == events.size()) off = i;
      if (e.kind == EventKind::kText && e.text != "*Break*" && prompt == events.size()) prompt = i;
    }
    ASSERT_LT(off, events.size()) << ending.where;
    EXPECT_EQ(events[off].first, Seconds(ending.break_at)) << ending.where;
    EXPECT_LT(off, prompt) << ending.where;
    EXPECT_FALSE(rig.machine.timer_on()) << ending.where;
  }
}

TEST(EndOfRun, AFatalErrorReportsItselfAndExitsWithStatusOne) {
  std::ostringstream console;
  Rig rig(Scripted(std::nullopt));
  rig.machine.set_console(&console);
  const int code = PlayUntilEnd(rig.services, [&] {
    // A valid tone first, so that the player is running when the error strikes and the timer check
    // at the end has something to prove.
    rig.services.PlayTone(1000, 1.0F);
    // 20 Hz lies below the lowest allowed 37, which raises the fatal error and ends the show body
    // here.
    rig.services.PlayTone(20, 1.0F);
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(rig.machine.exit_code(), 1);
  EXPECT_EQ(console.str(),
            "\nIllegal function call in PlayTone: frequency 20 Hz is outside 37 to 32767\n"
            "\nHit any key to return to system\n");
  EXPECT_FALSE(rig.machine.timer_on()) << "the tone player stopped";
}

}  // namespace
}  // namespace keyshow
