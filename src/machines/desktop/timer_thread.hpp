// The tone player's timer on the desktop: a thread that calls its client
// once per period on absolute deadlines of the steady clock, so that it
// never drifts, and sleeps while it is stopped.
//
// Each call has its own time, the period's deadline (PeriodTime), which the
// speaker's changes carry to the sound's time line and the trace, so that a
// call that runs late still sounds in its place. While nothing watches the
// client between periods (the show sleeps in a pause or a key wait), the
// periods may run up to a slack late, those that fell due together at one
// wake-up; the show runs the rest itself (CatchUp) when it wakes, and
// takes the slack away where it waits on the player (the tone queue).
// Periods the client calls quiet (a tone's count going down) do not wake the
// thread: they run with the first one after them that matters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "machine/machine.hpp"

namespace keyshow {

class TimerThread {
 public:
  using Clock = std::chrono::steady_clock;

  TimerThread();
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;
  ~TimerThread();

  // The first call comes one period after Start. Both may be called from
  // inside the client's OnTimerPeriod; neither waits for a call under way,
  // and neither holds a lock while the client runs.
  void Start(TimerClient& client);
  void Stop();

  // Ends the thread, once no call is under way. Start does nothing after it.
  void Shutdown();

  // Waits until the timer has run the periods due at its next wake-up (one
  // more at least), or until `until`; at once while it is stopped.
  void WaitForPeriod(Clock::time_point until);

  // From now on the periods may run up to `slack` after their time, those
  // due together at one wake-up; zero: each at its time.
  void SetSlack(Clock::duration slack);
  // Runs on the calling thread, after a call under way, every period due
  // by now. Not from inside a call.
  void CatchUp();

  // Inside the client's OnTimerPeriod: the time of that period.
  static std::optional<Clock::time_point> PeriodTime();

  // Periods completed since the thread began.
  [[nodiscard]] std::uint64_t periods() const;

  // The start of period k after a start at `base`, exact in whole nanoseconds.
  static Clock::time_point Deadline(Clock::time_point base, std::int64_t k);

 private:
  void Run();
  // Calls the client for every period due by `now`, one call at a time
  // whichever thread makes it; `lock` holds mutex_ before and after.
  void RunDue(std::unique_lock<std::mutex>& lock, Clock::time_point now);

  mutable std::mutex mutex_;
  std::condition_variable wake_;    // the thread: started, stopped, shut down, slack
  std::condition_variable period_;  // waiters: one more period done
  std::condition_variable call_;    // a call under way ended
  TimerClient* client_ = nullptr;
  std::uint64_t generation_ = 0;  // counts starts, stops and changes of the slack
  Clock::time_point base_;
  std::int64_t next_ = 0;  // the next period to call, counted from base_
  // The first period that may matter: those before it wake no one.
  std::int64_t wake_period_ = 0;
  std::uint64_t periods_ = 0;
  Clock::duration slack_{0};
  bool in_call_ = false;
  bool shutdown_ = false;
  std::thread thread_;
};

}  // namespace keyshow
