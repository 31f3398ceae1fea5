// The tone player's timer on the desktop: a thread that calls its client
// once per period on absolute deadlines of the steady clock, so that it
// never drifts, and sleeps while it is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

  // Waits until the timer has completed one more period, or until `until`.
  void WaitForPeriod(Clock::time_point until);

  // Periods completed since the thread began.
  [[nodiscard]] std::uint64_t periods() const;

  // The start of period k after a start at `base`, exact in whole nanoseconds.
  static Clock::time_point Deadline(Clock::time_point base, std::int64_t k);

 private:
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;    // the thread: started, stopped, shut down
  std::condition_variable period_;  // waiters: one more period done
  TimerClient* client_ = nullptr;
  std::uint64_t generation_ = 0;  // counts starts and stops
  Clock::time_point base_;
  std::int64_t next_ = 0;  // the next period to call, counted from base_
  std::uint64_t periods_ = 0;
  bool shutdown_ = false;
  std::thread thread_;
};

}  // namespace keyshow
