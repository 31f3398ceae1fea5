// The Windows timer thread driving the real tone player: each speaker
// change carries its own period's time, exact, however late it ran.
#include "machines/windows/windows_timer.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "null_machine.hpp"
#include "services/tone_player.hpp"

namespace keyshow {
namespace {

// How far behind the timer starts its count afresh.
constexpr std::int64_t kStall = kUnitsPerSecond / 20;

// A machine of nothing but the timer and a speaker that remembers when,
// by the period's time, it was switched.
class TimerMachine final : public NullMachine {
 public:
  void SetSpeaker(int hz) override {
    const std::lock_guard lock(mutex);
    speaker.emplace_back(WindowsTimer::PeriodTime().value_or(-1), hz);
  }
  void StartTimer(TimerClient& client) override { timer.Start(client); }
  void StopTimer() override { timer.Stop(); }
  void Idle(IdleFor /*what*/) override {
    timer.WaitForPeriod(clock.NowUnits() + kUnitsPerSecond / 100);
  }

  std::vector<std::pair<std::int64_t, int>> Speaker() {
    const std::lock_guard lock(mutex);
    return speaker;
  }

  WindowsClock clock;
  WindowsTimer timer{clock};
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, int>> speaker;
};

TEST(WindowsTimerTest, DrivesThePlayerThroughItsTonesEachAtItsPeriodsTime) {
  TimerMachine machine;
  TonePlayer player(machine);
  // Long tones have quiet periods, which run late with the next that matters.
  const std::vector<std::pair<int, std::uint32_t>> tones = {
      {440, 6}, {550, 40}, {660, 3}, {770, 9}};
  for (const auto& [hz, periods] : tones) {
    while (player.MustWait()) {
      machine.Idle(IdleFor::kTone);
    }
    player.Enqueue(Tone{.hz = hz, .periods = periods});
  }
  while (player.IsOn()) {
    machine.Idle(IdleFor::kTone);
  }
  const auto speaker = machine.Speaker();
  ASSERT_EQ(speaker.size(), tones.size() + 1);
  for (std::size_t i = 0; i < tones.size(); ++i) {
    EXPECT_EQ(speaker[i].second, tones[i].first);
    ASSERT_GE(speaker[i].first, 0) << "tone " << i << " was not switched in a period";
    // Back to back, each as long as its periods, to the unit; only a
    // timer held up past its longest catch-up (a loaded machine) starts its
    // count afresh, later.
    const std::int64_t length = speaker[i + 1].first - speaker[i].first;
    const std::int64_t periods = static_cast<std::int64_t>(tones[i].second) * kTimerPeriodUnits;
    EXPECT_TRUE(length == periods || length > periods + kStall)
        << "tone " << i << ": " << length << " units, not " << periods;
  }
  EXPECT_EQ(speaker.back().second, 0);

  // Started again after it stopped, the timer's first period is one period on.
  const std::int64_t before = machine.clock.NowUnits();
  player.Enqueue(Tone{.hz = 880, .periods = 2});
  while (player.IsOn()) {
    machine.Idle(IdleFor::kTone);
  }
  const auto again = machine.Speaker();
  ASSERT_EQ(again.size(), speaker.size() + 2);
  EXPECT_GE(again[speaker.size()].first, before + kTimerPeriodUnits);
  const std::int64_t length = again.back().first - again[speaker.size()].first;
  EXPECT_TRUE(length == 2 * kTimerPeriodUnits || length > 2 * kTimerPeriodUnits + kStall)
      << length << " units";
}

}  // namespace
}  // namespace keyshow
