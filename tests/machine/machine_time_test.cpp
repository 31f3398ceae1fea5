/*
 * Checks the conversions between nanoseconds, seconds and units of 1/1193182 s, the clock of
 * hundredths, and the period timer. The timer is driven by hand: Start takes a client and a time
 * in units, and RunDue calls that client for the periods due by the time it is given, so no test
 * waits on real time. The client reads each period's time back from the same timer, and may stop
 * or restart it from inside the call.
 */
#include "machine/machine_time.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace keyshow {
namespace {

TEST(MachineTime, ConvertsUnitsWithoutOverflowOverLongRuns) {
  EXPECT_EQ(UnitsFromNanos(1'000'000'000), kUnitsPerSecond);
  EXPECT_EQ(UnitsFromNanos(838), 0) << "cut down: one unit is 838.1 ns";
  EXPECT_EQ(UnitsFromNanos(839), 1);
  EXPECT_EQ(NanosFromUnits(kTimerPeriodUnits), 1'716'418);
  // A hundred days, where nanoseconds times units would overflow.
  constexpr std::int64_t kDays = 100LL * 24 * 3600;
  EXPECT_EQ(UnitsFromNanos(kDays * kNanosPerSecond), kDays * kUnitsPerSecond);
  EXPECT_EQ(NanosFromUnits(kDays * kUnitsPerSecond), kDays * kNanosPerSecond);
  EXPECT_EQ(UnitsFromSeconds(1.5), 1789773);
  EXPECT_DOUBLE_EQ(SecondsFromUnits(kUnitsPerSecond / 2), 0.5);
}

TEST(MachineTime, TheClockStepsInWholeHundredthsAndStartsAgainAtMidnight) {
  const TimeOfDay noon = TimeOfDayFromHundredths(((12LL * 60 + 34) * 60 + 56) * 100 + 78);
  EXPECT_EQ(noon.hours, 12);
  EXPECT_EQ(noon.minutes, 34);
  EXPECT_EQ(noon.seconds, 56);
  EXPECT_EQ(noon.hundredths, 78);
  const TimeOfDay after = TimeOfDayFromHundredths(kHundredthsPerDay + 5);
  EXPECT_EQ(after.hours, 0);
  EXPECT_EQ(after.hundredths, 5);

  EXPECT_EQ(HundredthsIn(11931), 0);
  EXPECT_EQ(HundredthsIn(11932), 1);
  EXPECT_EQ(NextHundredthAfter(0), 11932) << "11931.82 units, rounded up";
  EXPECT_EQ(NextHundredthAfter(11931), 11932);
  // Twice 11931.82 is 23863.64, rounded up to 23864. Each edge is rounded from its exact place, so
  // the error does not add up over a day.
  EXPECT_EQ(NextHundredthAfter(11932), 23864);
}

class Recorder final : public TimerClient {
 public:
  explicit Recorder(PeriodTimer& timer) : timer_(timer) {}
  void OnTimerPeriod() override {
    times.push_back(timer_.period_time());
    // The size is at least 1 by now, so a stop_after of 0 lets the timer run on.
    if (times.size() == stop_after) {
      timer_.Stop();
    }
  }
  std::vector<std::int64_t> times;
  std::size_t stop_after = 0;

 private:
  PeriodTimer& timer_;
};

TEST(PeriodTimer, RunsEveryPeriodThatFellDueAtItsOwnTime) {
  PeriodTimer timer;
  Recorder recorder(timer);
  timer.Start(recorder, 100);
  // The first period is due at 100 + 2048 = 2148, and this asks at 2147.
  EXPECT_FALSE(timer.RunDue(100 + kTimerPeriodUnits - 1));
  // The page came back late: three periods fell due, each keeps its time.
  EXPECT_TRUE(timer.RunDue(100 + 3 * kTimerPeriodUnits + 5));
  EXPECT_EQ(recorder.times,
            (std::vector<std::int64_t>{100 + kTimerPeriodUnits, 100 + 2 * kTimerPeriodUnits,
                                       100 + 3 * kTimerPeriodUnits}));
  // Counted from the start, 100 + 4 * 2048 = 8292; the 5 units of lateness do not shift it.
  EXPECT_EQ(timer.next(), 100 + 4 * kTimerPeriodUnits);
  EXPECT_FALSE(timer.in_period());
}

TEST(PeriodTimer, StopsAndStartsFromInsideAPeriod) {
  PeriodTimer timer;
  Recorder recorder(timer);
  recorder.stop_after = 2;
  timer.Start(recorder, 0);
  timer.RunDue(10 * kTimerPeriodUnits);
  EXPECT_EQ(recorder.times.size(), 2U) << "no period after the stop";
  EXPECT_FALSE(timer.on());

  // Started again from inside another client's period: counted from that period.
  class Starter final : public TimerClient {
   public:
    Starter(PeriodTimer& timer, TimerClient& next) : timer_(timer), next_(next) {}
    // The 999999 must have no effect: inside a period the new start is that period's own time,
    // 2048, so the next falls due at 4096.
    void OnTimerPeriod() override { timer_.Start(next_, 999999); }

   private:
    PeriodTimer& timer_;
    TimerClient& next_;
  };
  Starter starter(timer, recorder);
  // Recorder compares the length of this list with stop_after, so times left from the first part
  // would keep it from stopping after one.
  recorder.times.clear();
  recorder.stop_after = 1;
  timer.Start(starter, 0);
  timer.RunDue(kTimerPeriodUnits);
  EXPECT_EQ(timer.next(), 2 * kTimerPeriodUnits);
  timer.RunDue(2 * kTimerPeriodUnits);
  EXPECT_EQ(recorder.times, (std::vector<std::int64_t>{2 * kTimerPeriodUnits}));
}

}  // namespace
}  // namespace keyshow
