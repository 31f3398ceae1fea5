// PlayTone and the tone player: the queue's wait rule, exact lengths, no
// gaps, and the limits.
#include <gtest/gtest.h>

#include <limits>

#include "harness.hpp"

namespace keyshow {
namespace {

using testing::EndsWithBreak;
using testing::Rig;
using testing::Seconds;

// The speaker's changes as (time, hz).
std::vector<std::pair<std::int64_t, int>> SpeakerChanges(const Rig& rig) {
  // The events keep the order in which the speaker was changed, so callers can index the result:
  // the first entry is the first tone's start, and an hz of 0 is a switch-off.
  std::vector<std::pair<std::int64_t, int>> out;
  for (const auto& [t, event] : rig.Of(EventKind::kSpeaker)) {
    out.emplace_back(t, static_cast<int>(event.a));
  }
  return out;
}

// The counts fit 22 steps to a tick, rounded, then one and a half periods to a step with the
// fraction dropped. So 0.1 ticks give 2.2, then 2 steps and 3 periods; 0.5 ticks give 11 steps and
// 16 periods, not 16.5; 4.5 ticks give 99 steps and 148 periods.
TEST(PlayTone, LengthsFollowTheDurationInClockTicks) {
  const std::pair<float, int> cases[] = {
      {1.0F, 33}, {2.0F, 66}, {0.1F, 3}, {0.5F, 16}, {4.5F, 148}, {6.0F, 198},
  };
  for (const auto& [ticks, periods] : cases) {
    Rig rig;
    rig.services.PlayTone(440, ticks);
    rig.DrainTones();
    const auto changes = SpeakerChanges(rig);
    ASSERT_EQ(changes.size(), 2U) << ticks;
    EXPECT_EQ(changes[0], std::make_pair(kTimerPeriodUnits, 440))
        << "taken up at the player's first timer period";
    // The difference leaves out the one period that passes before the player takes the tone up, so
    // it is the sounding length alone.
    EXPECT_EQ(changes[1].first - changes[0].first, periods * kTimerPeriodUnits) << ticks;
    EXPECT_EQ(changes[1].second, 0);
    EXPECT_EQ(rig.Tones(), (std::vector<std::pair<int, int>>{{440, periods}}));
  }
}

// An idle player accepts two tones without waiting. With 66 periods each they start at periods 1
// and 67, and the speaker goes off at 133. One shared instant for end and start shows that no 0 Hz
// change comes between them.
TEST(PlayTone, TwoCallsWhileIdleReturnAtOnceAndPlayBackToBack) {
  Rig rig;
  rig.services.PlayTone(600, 2.0F);
  rig.services.PlayTone(400, 2.0F);
  EXPECT_EQ(rig.machine.now(), 0) << "neither call waited";
  rig.DrainTones();
  const auto changes = SpeakerChanges(rig);
  const std::int64_t p = kTimerPeriodUnits;
  EXPECT_EQ(changes, (std::vector<std::pair<std::int64_t, int>>{
                         {p, 600}, {p + 66 * p, 400}, {p + 132 * p, 0}}));
}

// The first tone sounds for 33 periods from period 1, so at period 33 one is left and the second
// call returns. The second tone then starts at 34 and the third at 67, and the speaker goes off at
// 100.
TEST(PlayTone, WaitsWhileTheSoundingToneHasTwoOrMorePeriodsLeft) {
  Rig rig;
  rig.services.PlayTone(1000, 1.0F);  // taken up at period 1, ends at period 34
  rig.AdvanceTo(2 * kTimerPeriodUnits);
  rig.services.PlayTone(900, 1.0F);
  EXPECT_EQ(rig.machine.now(), 33 * kTimerPeriodUnits)
      << "returns when the sounding tone has one period left";
  rig.services.PlayTone(800, 1.0F);
  EXPECT_EQ(rig.machine.now(), 33 * kTimerPeriodUnits)
      << "one tone waiting and one period left: no wait";
  rig.DrainTones();
  const auto changes = SpeakerChanges(rig);
  const std::int64_t p = kTimerPeriodUnits;
  EXPECT_EQ(changes, (std::vector<std::pair<std::int64_t, int>>{
                         {p, 1000}, {34 * p, 900}, {67 * p, 800}, {100 * p, 0}}));
}

// The periods before the one that lets a new tone in (one period left) or
// switches the speaker are quiet: a machine may run them late.
TEST(PlayTone, OnlyTheLastTwoPeriodsOfAToneAreNotQuiet) {
  Rig rig;
  // Holding a reference lets the same player be asked again after each step of simulated time.
  const TonePlayer& player = rig.services.player();
  EXPECT_EQ(player.QuietPeriods(), 0) << "switched off";
  rig.services.PlayTone(1000, 1.0F);  // 33 periods, taken up at period 1
  EXPECT_EQ(player.QuietPeriods(), 0) << "the first period starts the tone";
  const std::int64_t p = kTimerPeriodUnits;
  // The expected count is the periods left less two, never below 0. After period 1 there are 33
  // left, so 31 are quiet; after period 31 there are 3 left, so 1 is; after periods 32 and 33 none
  // is.
  for (const auto& [period, quiet] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {1, 31}, {2, 30}, {31, 1}, {32, 0}, {33, 0}}) {
    rig.AdvanceTo(period * p);
    EXPECT_EQ(player.QuietPeriods(), quiet) << "after period " << period;
  }
  rig.services.PlayTone(900, 1.0F);
  rig.services.PlayTone(800, 1.0F);  // a tone queued changes no count
  rig.AdvanceTo(35 * p);
  // The second tone has 33 periods left at period 34 and 32 at period 35, hence 30 quiet ones. The
  // 800 Hz tone waiting behind it adds nothing.
  EXPECT_EQ(player.QuietPeriods(), 30) << "the next tone, begun at period 34";
  rig.services.StopTones();
  EXPECT_EQ(player.QuietPeriods(), 0) << "stopped";
}

TEST(PlayTone, AtMostTwoTonesWaitBehindTheSoundingOne) {
  Rig rig;
  for (int i = 0; i < 6; ++i) {
    rig.services.PlayTone(2160, 0.1F);  // 3 periods each
  }
  rig.DrainTones();
  const auto changes = SpeakerChanges(rig);
  // Six starts and one final switch-off. The starts fall at periods 1, 4, 7, 10, 13 and 16.
  ASSERT_EQ(changes.size(), 7U);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(changes[i].first, static_cast<std::int64_t>(1 + 3 * i) * kTimerPeriodUnits)
        << "tone " << i << " follows the one before it with no gap";
    EXPECT_EQ(changes[i].second, 2160) << "a speaker line for every tone, also the same pitch";
  }
}

TEST(PlayTone, TheTimerFiresAtExactPeriodsFromTheMomentThePlayerIsSwitchedOn) {
  Rig rig;
  // The odd offset would expose a timer that ticks on a fixed grid from time zero: its first
  // period would come less than a full period after the call.
  const std::int64_t on = Seconds(0.5) + 17;  // any moment, not a period boundary
  rig.AdvanceTo(on);
  rig.services.PlayTone(500, 0.1F);
  rig.DrainTones();
  const auto changes = SpeakerChanges(rig);
  ASSERT_EQ(changes.size(), 2U);
  EXPECT_EQ(changes[0].first, on + kTimerPeriodUnits);
  EXPECT_EQ(changes[1].first, on + 4 * kTimerPeriodUnits);
  EXPECT_FALSE(rig.machine.timer_on()) << "the player switches itself off";
}

TEST(PlayTone, LimitsAreIllegalFunctionCalls) {
  const std::pair<int, float> bad[] = {
      {36, 1.0F},   {32768, 1.0F},  {-1, 1.0F},
      {440, -0.1F}, {440, 2978.9F}, {440, std::numeric_limits<float>::quiet_NaN()},
  };
  // Each case gets a fresh rig, so a tone accepted by mistake can't affect the next case.
  for (const auto& [hz, ticks] : bad) {
    Rig rig;
    // The error is caught by hand because both its text and its location are checked, and
    // ADD_FAILURE reports a call that returns normally.
    try {
      rig.services.PlayTone(hz, ticks);
      ADD_FAILURE() << hz << " Hz for " << ticks << " ticks was accepted";
    } catch (const FatalError& error) {
      EXPECT_STREQ(error.what(), "Illegal function call");
      EXPECT_NE(error.location().find("PlayTone"), std::string::npos);
    }
  }
  Rig rig;
  rig.services.PlayTone(37, 0.0F);      // rounds to no tone at all
  rig.services.PlayTone(32767, 0.02F);  // 22 x 0.02 rounds to 0 too
  // 22 x 2978.8 is 65533.6, which rounds to 65534 and is accepted; 22 x 2978.9 rounds to 65536 and
  // is refused above.
  rig.services.PlayTone(37, 2978.8F);   // 65534 after rounding: the longest
  // Tones() lists a tone as soon as it is queued, so nothing has to be drained first. The two
  // zero-length calls leave no entry, although their frequencies are legal.
  EXPECT_EQ(rig.Tones(), (std::vector<std::pair<int, int>>{{37, 65535}}));
}

// Two long tones fill the queue, so the third call has to wait, and the break arrives during that
// wait.
TEST(PlayTone, CtrlBreakInsideTheQueuesWaitEndsTheRun) {
  Rig rig;
  rig.services.PlayTone(1000, 6.0F);
  rig.services.PlayTone(1000, 6.0F);
  rig.machine.PressBreakAt(Seconds(0.1));
  EXPECT_TRUE(EndsWithBreak([&] { rig.services.PlayTone(1000, 6.0F); }));
  EXPECT_EQ(rig.machine.now(), Seconds(0.1));
  EXPECT_EQ(rig.Tones().size(), 2U) << "the third tone was never queued";
}

}  // namespace
}  // namespace keyshow
