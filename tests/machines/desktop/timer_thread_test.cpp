// The desktop timer thread driving the real tone player.
#include "machines/desktop/timer_thread.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "null_machine.hpp"
#include "services/tone_player.hpp"

namespace keyshow {
namespace {

using Clock = TimerThread::Clock;

// A machine of nothing but the timer and a speaker that remembers.
class TimerMachine final : public NullMachine {
 public:
  void SetSpeaker(int hz) override {
    const std::lock_guard lock(mutex);
    speaker.emplace_back(Clock::now(), hz);
  }
  void StartTimer(TimerClient& client) override { timer.Start(client); }
  void StopTimer() override { timer.Stop(); }
  void Idle(IdleFor /*what*/) override { timer.WaitForPeriod(Clock::now() + kWait); }

  std::vector<std::pair<Clock::time_point, int>> Speaker() {
    const std::lock_guard lock(mutex);
    return speaker;
  }

  static constexpr std::chrono::milliseconds kWait{5};
  TimerThread timer;
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, int>> speaker;
};

// Plays tones as PlayTone does: wait while the queue is full, then queue.
void Play(TimerMachine& machine, TonePlayer& player, int hz, std::uint32_t periods) {
  while (player.MustWait()) {
    machine.Idle(IdleFor::kTone);
  }
  player.Enqueue(Tone{.hz = hz, .periods = periods});
}

void WaitUntilOff(TimerMachine& machine, TonePlayer& player) {
  while (player.IsOn()) {
    machine.Idle(IdleFor::kTone);
  }
}

TEST(TimerThreadTest, DeadlinesAreExactMultiplesOfThePeriod) {
  const Clock::time_point base{};
  // 2048 / 1193182 s = 1716418.3 ns
  EXPECT_EQ(TimerThread::Deadline(base, 1) - base, std::chrono::nanoseconds(1'716'418));
  EXPECT_EQ(TimerThread::Deadline(base, 3) - base, std::chrono::nanoseconds(5'149'256));
  EXPECT_EQ(TimerThread::Deadline(base, kUnitsPerSecond) - base, std::chrono::seconds(2048));
  // Far past where a plain product of nanoseconds would overflow.
  EXPECT_EQ(TimerThread::Deadline(base, 1000 * kUnitsPerSecond + 1) - base,
            std::chrono::seconds(2'048'000) + std::chrono::nanoseconds(1'716'418));
}

// Queued tones sound back to back. The test's thread queues each as the
// show does, in real time: on a loaded machine it may come too late for
// one, and then the speaker rightly goes off until it is queued; it must
// never go off while a tone waits.
TEST(TimerThreadTest, DrivesThePlayerThroughItsTonesBackToBack) {
  TimerMachine machine;
  TonePlayer player(machine);
  const std::vector<int> tones = {440, 550, 660, 770};
  constexpr std::uint32_t kPeriods = 6;
  const Clock::time_point before = Clock::now();
  std::vector<Clock::time_point> queued;  // when each Enqueue had returned
  for (const int hz : tones) {
    Play(machine, player, hz, kPeriods);
    queued.push_back(Clock::now());
  }
  WaitUntilOff(machine, player);
  const auto speaker = machine.Speaker();
  std::vector<int> sounded;
  std::size_t started = 0;
  for (const auto& [at, hz] : speaker) {
    if (hz != 0) {
      sounded.push_back(hz);
      ++started;
    } else if (started < tones.size()) {
      EXPECT_LT(at, queued[started]) << "off while tone " << started + 1 << " was queued";
    }
  }
  EXPECT_EQ(sounded, tones);
  EXPECT_EQ(speaker.back().second, 0);
  // On absolute deadlines the tones can never come out shorter: the first
  // starts at the first period, the speaker goes off after all of theirs.
  const auto periods = static_cast<std::int64_t>(1 + tones.size() * kPeriods);
  EXPECT_GE(speaker.back().first, TimerThread::Deadline(before, periods));
  machine.timer.Shutdown();
}

TEST(TimerThreadTest, SleepsWhileThePlayerIsOff) {
  TimerMachine machine;
  TonePlayer player(machine);
  Play(machine, player, 1000, 2);
  WaitUntilOff(machine, player);
  const std::uint64_t periods = machine.timer.periods();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(machine.timer.periods(), periods);
  machine.timer.Shutdown();
}

TEST(TimerThreadTest, StoppingAndStartingFromBothThreadsNeverDeadlocks) {
  TimerMachine machine;
  TonePlayer player(machine);
  for (int round = 0; round < 200; ++round) {
    Play(machine, player, 500 + round, 1);
    Play(machine, player, 600 + round, 1);
    if (round % 3 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(round * 10));
    }
    player.Stop();  // with the player's lock held, as the timer may be calling in
  }
  Play(machine, player, 440, 3);
  WaitUntilOff(machine, player);
  EXPECT_EQ(machine.Speaker().back().second, 0);
  EXPECT_FALSE(player.IsOn());
  machine.timer.Shutdown();
}

TEST(TimerThreadTest, ShutdownEndsTheCallsEvenWhileRunning) {
  TimerMachine machine;
  TonePlayer player(machine);
  Play(machine, player, 440, 60000);  // far longer than the test
  machine.timer.WaitForPeriod(Clock::now() + std::chrono::seconds(5));
  machine.timer.Shutdown();
  const std::size_t changes = machine.Speaker().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(machine.Speaker().size(), changes);
  player.Enqueue(Tone{.hz = 880, .periods = 1});  // Start after the end does nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(machine.Speaker().size(), changes);
}

// Records each call: the period's own time and the thread it ran on.
class CallLog final : public TimerClient {
 public:
  void OnTimerPeriod() override {
    const std::lock_guard lock(mutex);
    calls.emplace_back(TimerThread::PeriodTime(), std::this_thread::get_id());
  }
  std::vector<std::pair<std::optional<Clock::time_point>, std::thread::id>> Calls() {
    const std::lock_guard lock(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<std::pair<std::optional<Clock::time_point>, std::thread::id>> calls;
};

// The periods that fell due while the timer had slack run together, each
// with its own time exactly one period after the one before; the caller
// of CatchUp runs those due, and without slack the timer keeps time itself.
TEST(TimerThreadTest, PeriodsRunLateTogetherEachAtItsOwnTime) {
  TimerThread timer;
  CallLog log;
  timer.SetSlack(std::chrono::seconds(10));
  const Clock::time_point started = Clock::now();
  timer.Start(log);
  // The timer thread runs nothing within its slack.
  while (Clock::now() < TimerThread::Deadline(started, 12)) {
    std::this_thread::sleep_until(TimerThread::Deadline(started, 12));
  }
  EXPECT_TRUE(log.Calls().empty());
  timer.CatchUp();
  const auto caught_up = log.Calls();
  ASSERT_GE(caught_up.size(), 11U);
  for (std::size_t i = 0; i < caught_up.size(); ++i) {
    ASSERT_TRUE(caught_up[i].first.has_value());
    EXPECT_EQ(caught_up[i].second, std::this_thread::get_id());
    if (i > 0) {
      const auto step = *caught_up[i].first - *caught_up[i - 1].first;
      EXPECT_GE(step, std::chrono::nanoseconds(1'716'418));
      EXPECT_LE(step, std::chrono::nanoseconds(1'716'419));
    }
  }
  EXPECT_LE(*caught_up.back().first, Clock::now());
  EXPECT_FALSE(TimerThread::PeriodTime().has_value());  // outside a call
  // Without slack the timer thread runs the next ones on its own.
  timer.SetSlack(Clock::duration::zero());
  timer.WaitForPeriod(Clock::now() + std::chrono::seconds(5));
  const auto calls = log.Calls();
  ASSERT_GT(calls.size(), caught_up.size());
  EXPECT_NE(calls.back().second, std::this_thread::get_id());
  const auto step = *calls[caught_up.size()].first - *caught_up.back().first;
  EXPECT_GE(step, std::chrono::nanoseconds(1'716'418));
  EXPECT_LE(step, std::chrono::nanoseconds(1'716'419));
  timer.Shutdown();
}

// A client whose periods after the first are quiet until the 22nd.
class QuietLog final : public TimerClient {
 public:
  void OnTimerPeriod() override {
    const std::lock_guard lock(mutex);
    calls.emplace_back(*TimerThread::PeriodTime(), Clock::now());
  }
  [[nodiscard]] std::int64_t QuietPeriods() const override {
    const std::lock_guard lock(mutex);
    return calls.size() == 1 ? 20 : 0;
  }
  std::vector<std::pair<Clock::time_point, Clock::time_point>> Calls() {
    const std::lock_guard lock(mutex);
    return calls;
  }
  mutable std::mutex mutex;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> calls;  // period, run
};

// Quiet periods run with the first one that matters, each with its own
// time, and a waiter sees them all done at once. (That they wake no thread
// is a matter of the CPU figure, which the desktop benchmark measures: on a
// loaded machine the timer may run late and take them on its own.)
TEST(TimerThreadTest, QuietPeriodsRunWithTheFirstOneThatMatters) {
  TimerThread timer;
  QuietLog log;
  timer.Start(log);
  while (log.Calls().empty()) {
    timer.WaitForPeriod(Clock::now() + std::chrono::seconds(5));
  }
  timer.WaitForPeriod(Clock::now() + std::chrono::seconds(5));
  EXPECT_GE(timer.periods(), 22U) << "periods 2 to 22 done at one wake-up";
  const auto calls = log.Calls();
  ASSERT_GE(calls.size(), 22U);
  for (std::size_t i = 1; i < 22; ++i) {
    const auto step = calls[i].first - calls[i - 1].first;
    EXPECT_GE(step, std::chrono::nanoseconds(1'716'418));
    EXPECT_LE(step, std::chrono::nanoseconds(1'716'419));
  }
  timer.Shutdown();
}

}  // namespace
}  // namespace keyshow
