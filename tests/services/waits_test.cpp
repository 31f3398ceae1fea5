// Pauses on the time-of-day clock and key waits, in simulated time.
#include "services/waits.hpp"

#include <gtest/gtest.h>

#include "harness.hpp"

namespace keyshow {
namespace {

using testing::EndsWithBreak;
using testing::Rig;
using testing::Seconds;

// Drives pauses, key waits and clock readings through the services of a Rig. A test scripts key
// presses or a break at set simulated times, calls one wait or PollKey, then compares the
// machine's clock, its waiting keys and its recorded events with exact values. Times come in two
// scales: machine.now() counts units from the start of the run, while ReadTimeOfDay and ReadClock
// give the time of day, which starts at start_hundredths and wraps at midnight.
VirtualOptions StartingAt(std::int64_t hundredths) {
  VirtualOptions options;
  options.start_hundredths = hundredths;
  return options;
}

// The time of day at the moment a pause returned, in hundredths.
std::int64_t ClockAtEnd(Rig& rig) {
  const TimeOfDay time = rig.machine.ReadTimeOfDay();
  // 60LL makes the whole sum 64-bit. Noon gives ((12 * 60 + 0) * 60 + 0) * 100 = 4320000.
  return ((time.hours * 60LL + time.minutes) * 60 + time.seconds) * 100 + time.hundredths;
}

TEST(Pause, EndsAtTheFirstReadingThatReachesItsDuration) {
  struct Case {
    void (*pause)(Services&);
    std::int64_t start;  // hundredths since midnight
    std::int64_t end;    // the clock when the pause returns
    const char* why;
  };
  // Around 43200 a float steps by 1/256 s, so 0.3 rounds up to 77/256 and 0.2 rounds down to
  // 51/256. That is why the medium pause ends on its 30th hundredth but the short one needs a
  // 21st.
  const Case cases[] = {
      {PauseLong, 4320000, 4320050, "a reading exactly 0.5 s later ends it"},
      {PauseMedium, 4320000, 4320030, "43200.3 reads as 43200.30078125, past 0.3"},
      {PauseShort, 4320000, 4320021, "43200.2 reads as 43200.19921875, short of 0.2"},
      {PauseLong, 8640000 - 20, 30, "0.2 s before midnight ends 0.3 s after it"},
  };
  for (const Case& c : cases) {
    Rig rig(StartingAt(c.start));
    c.pause(rig.services);
    EXPECT_EQ(ClockAtEnd(rig), c.end) << c.why;
  }
}

TEST(Pause, StartingInsideAClockStepStillWaitsForTheWholeDuration) {
  // Starting 0.4 of a hundredth into a step: the clock moves on 0.6 of a
  // hundredth later, and the readings count from the start's step.
  Rig rig;
  rig.AdvanceTo(Seconds(0.004));
  PauseLong(rig.services);
  EXPECT_EQ(ClockAtEnd(rig), 4320050);
  // Adding 99 before dividing by 100 rounds up to the first whole unit at or after 0.50 s. The
  // pause itself thus lasts only 0.496 s, from 0.004 to 0.50.
  EXPECT_EQ(rig.machine.now(), (50 * kUnitsPerSecond + 99) / 100);
}

TEST(Pause, ReadsTheClockAtLeastTwiceSoAnEqualReadingDoesNotEndIt) {
  Rig rig;
  PauseShort(rig.services);
  EXPECT_GT(rig.machine.now(), 0) << "the first reading equals the start, so time must pass";
  const auto pauses = rig.Of(EventKind::kPause);
  ASSERT_EQ(pauses.size(), 1U);
  EXPECT_EQ(rig.Of(EventKind::kPauseEnd).size(), 1U);
}

TEST(Pause, CtrlBreakDuringAPauseEndsTheRun) {
  Rig rig;
  rig.machine.PressBreakAt(Seconds(0.1));
  EXPECT_TRUE(EndsWithBreak([&] { PauseLong(rig.services); }));
  EXPECT_EQ(rig.machine.now(), Seconds(0.1));
  // The break leaves the pause before it can record its end, unlike the completed pause above,
  // which records both events.
  EXPECT_TRUE(rig.Of(EventKind::kPauseEnd).empty());
}

TEST(WaitForKey, TakesExactlyOneKeyPerWait) {
  Rig rig;
  rig.machine.PressKeyAt(0);
  rig.machine.PressKeyAt(0);
  // Lets the machine deliver both presses due at 0, so that the waits below are tested on keys
  // already in the buffer.
  rig.machine.Idle(IdleFor::kKey);
  ASSERT_EQ(rig.machine.keys_waiting(), 2U);

  WaitForKey(rig.services);
  EXPECT_EQ(rig.machine.now(), 0) << "a key waiting ends the wait at once";
  EXPECT_EQ(rig.machine.keys_waiting(), 1U) << "and takes that key only";
  WaitForKey(rig.services);
  EXPECT_EQ(rig.machine.keys_waiting(), 0U);

  rig.machine.PressKeyAt(Seconds(2));
  WaitForKey(rig.services);
  EXPECT_EQ(rig.machine.now(), Seconds(2)) << "a third wait waits for a new key";
}

TEST(WaitForKey, AnExtendedKeyCountsOnce) {
  Rig rig;
  rig.machine.PressKeyAt(0, Key::Extended(0x3B));  // F1
  // If the first wait took only half of the two-character F1, the other half would end the second
  // wait at 0 instead of 1 s.
  rig.machine.PressKeyAt(Seconds(1));
  WaitForKey(rig.services);
  EXPECT_EQ(rig.machine.now(), 0);
  WaitForKey(rig.services);
  EXPECT_EQ(rig.machine.now(), Seconds(1)) << "nothing of the F1 was left behind";
}

TEST(WaitForKey, CtrlBreakDuringAKeyWaitEndsTheRun) {
  Rig rig;
  rig.machine.PressBreakAt(Seconds(3));
  EXPECT_TRUE(EndsWithBreak([&] { WaitForKey(rig.services); }));
  EXPECT_EQ(rig.machine.now(), Seconds(3));
  EXPECT_TRUE(rig.Of(EventKind::kKey).empty());
}

TEST(PollKey, GivesKeysInTheOrderPressedAndExtendedKeysAsTwoCharacters) {
  Rig rig;
  EXPECT_EQ(rig.services.PollKey(), "");
  rig.machine.PressKeyAt(0, Key::Character('a'));
  rig.machine.PressKeyAt(0, Key::Extended(0x48));  // cursor up
  rig.machine.Idle(IdleFor::kKey);
  EXPECT_EQ(rig.services.PollKey(), "a");
  // The length is given because the text starts with a NUL, where a plain literal would be cut
  // off.
  EXPECT_EQ(rig.services.PollKey(), std::string("\0\x48", 2));
  EXPECT_EQ(rig.services.PollKey(), "");
}

TEST(KeyBuffer, HoldsFifteenKeysAndDropsFurtherPresses) {
  Rig rig;
  for (int i = 0; i < 20; ++i) {
    rig.machine.PressKeyAt(0, Key::Character(static_cast<char>('a' + i)));
  }
  rig.machine.Idle(IdleFor::kKey);
  EXPECT_EQ(rig.machine.keys_waiting(), 15U);
  std::string taken;
  for (std::string key = rig.services.PollKey(); !key.empty(); key = rig.services.PollKey()) {
    taken += key;
  }
  // Of the 20 presses 'a' to 't' the oldest 15 stay, up to 'a' + 14 = 'o'; the late ones are lost.
  EXPECT_EQ(taken, "abcdefghijklmno");
}

TEST(ReadClock, FollowsTheTimeOfDayInHundredthsAndWrapsAtMidnight) {
  VirtualOptions options;
  options.start_hundredths = 8640000 - 1;  // 23:59:59.99
  Rig rig(options);
  const float before = rig.services.ReadClock();
  // The cast rounds the expected value as a float reading is rounded: here to steps of 1/128 s,
  // giving 86399.9921875.
  EXPECT_EQ(before, static_cast<float>(86399.99));
  rig.machine.Idle(IdleFor::kClock);
  EXPECT_EQ(rig.services.ReadClock(), 0.0F);
  EXPECT_LT(rig.services.ReadClock(), before);

  Rig noon;
  EXPECT_EQ(noon.services.ReadClock(), 43200.0F);
  noon.AdvanceTo(Seconds(0.3));
  EXPECT_EQ(static_cast<double>(noon.services.ReadClock()), 43200.30078125);
}

}  // namespace
}  // namespace keyshow
