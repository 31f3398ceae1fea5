// The tone player driven by a timer on a thread of its own, as on the
// desktop: the queue and its counts are shared, and every tone still plays
// in order, whole. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "null_machine.hpp"
#include "services/services.hpp"

namespace keyshow {
namespace {

// A machine whose timer ticks as fast as its thread can, and nothing else.
class ThreadedTimerMachine final : public NullMachine {
 public:
  ThreadedTimerMachine() : thread_([this] { Tick(); }) {}
  ThreadedTimerMachine(const ThreadedTimerMachine&) = delete;
  ThreadedTimerMachine& operator=(const ThreadedTimerMachine&) = delete;
  ~ThreadedTimerMachine() override {
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  std::vector<int> speaker() {
    const std::lock_guard lock(speaker_mutex_);
    return speaker_;
  }
  bool TimerOn() {
    const std::lock_guard lock(mutex_);
    return client_ != nullptr;
  }

  void SetSpeaker(int hz) override {
    const std::lock_guard lock(speaker_mutex_);
    speaker_.push_back(hz);
  }
  void StartTimer(TimerClient& client) override {
    {
      const std::lock_guard lock(mutex_);
      client_ = &client;
    }
    wake_.notify_one();
  }
  void StopTimer() override {
    const std::lock_guard lock(mutex_);
    client_ = nullptr;
  }
  void Idle(IdleFor /*what*/) override { std::this_thread::yield(); }

 private:
  void Tick() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || client_ != nullptr; });
      if (quit_) return;
      TimerClient* client = client_;
      lock.unlock();  // never hold the timer's lock while calling the player
      client->OnTimerPeriod();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  TimerClient* client_ = nullptr;
  bool quit_ = false;
  std::mutex speaker_mutex_;
  std::vector<int> speaker_;
  std::thread thread_;
};

TEST(TonePlayerThreads, EveryToneSoundsInOrderWhileTheTimerRunsBeside) {
  ThreadedTimerMachine machine;
  std::vector<int> expected;
  {
    Services services(machine);
    for (int round = 0; round < 200; ++round) {
      for (int i = 0; i < 3; ++i) {
        const int hz = 100 + (round * 3 + i) % 900;
        services.PlayTone(hz, 0.1F);
        expected.push_back(hz);
      }
      // Let the player run dry and switch itself off now and then.
      if (round % 10 == 0) {
        while (services.player().IsOn()) std::this_thread::yield();
      }
    }
    while (services.player().IsOn()) std::this_thread::yield();
  }
  // The timer may outrun the show and let the player run dry between any
  // two tones; the tones themselves come in order, each once.
  std::vector<int> tones;
  for (const int hz : machine.speaker()) {
    if (hz != 0) tones.push_back(hz);
  }
  std::erase(expected, 0);
  EXPECT_EQ(tones, expected);
  ASSERT_FALSE(machine.speaker().empty());
  EXPECT_EQ(machine.speaker().back(), 0) << "the speaker ends switched off";
  EXPECT_FALSE(machine.TimerOn());
}

}  // namespace
}  // namespace keyshow
