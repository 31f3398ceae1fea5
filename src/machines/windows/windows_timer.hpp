// The tone player's timer on Windows: a thread that sleeps on a
// high-resolution waitable timer until each period's absolute deadline of
// the performance counter, so that it never drifts, and not at all while
// stopped. Each call has its period's own time (PeriodTime), which the
// speaker's changes carry to the sound and the trace, so that a call that
// runs late still sounds in its place. Periods the client calls quiet (a
// tone's count going down) do not wake the thread: they run with the
// first one after them that matters.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "machine/machine.hpp"
#include "machines/windows/windows_clock.hpp"

namespace keyshow {

class WindowsTimer {
 public:
  explicit WindowsTimer(const WindowsClock& clock);
  WindowsTimer(const WindowsTimer&) = delete;
  WindowsTimer& operator=(const WindowsTimer&) = delete;
  ~WindowsTimer();

  // The first call comes one period after Start. Both may be called from
  // inside the client's OnTimerPeriod; neither holds a lock while the
  // client runs.
  void Start(TimerClient& client);
  void Stop();
  // Ends the thread, once no call is under way.
  void Shutdown();

  // Waits until one more period has run, or until `until` (units of the
  // clock); at once while the timer is stopped.
  void WaitForPeriod(std::int64_t until);

  // Inside the client's OnTimerPeriod: that period's time, in units.
  static std::optional<std::int64_t> PeriodTime();

 private:
  void Run();
  void RunDue(std::unique_lock<std::mutex>& lock, std::int64_t now);
  void Signal();

  const WindowsClock& clock_;
  void* timer_ = nullptr;  // the waitable timer's handle
  void* wake_ = nullptr;   // an event: started, stopped, shut down
  std::mutex mutex_;
  std::condition_variable period_;  // waiters: one more period done
  TimerClient* client_ = nullptr;
  std::uint64_t generation_ = 0;  // counts starts and stops
  std::int64_t base_ = 0;         // units
  std::int64_t next_ = 0;         // the next period to call, counted from base_
  std::int64_t wake_period_ = 0;  // the first period that may matter
  std::uint64_t periods_ = 0;
  bool in_call_ = false;
  bool shutdown_ = false;
  std::thread thread_;
};

}  // namespace keyshow
