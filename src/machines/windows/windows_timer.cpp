/*
 * Calls a client once per period from a thread of its own, with each deadline counted from a fixed
 * base. Start and Stop change the shared state under mutex_ and set the wake event; Run sleeps on
 * that event and the waitable timer, then hands over to RunDue. RunDue releases the lock around
 * the client's call, so the client can start or stop the timer from inside it. WaitForPeriod lets
 * another thread wait for the count of finished periods to move.
 */
#include "machines/windows/windows_timer.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "machine/machine_time.hpp"

namespace keyshow {

namespace {

// Further behind than this (a suspended computer, a stalled process), the
// count starts afresh rather than racing through the periods missed.
constexpr std::int64_t kLongestCatchUp = kUnitsPerSecond / 20;

// The period whose call runs on this thread, if any.
thread_local const std::int64_t* current_period = nullptr;

std::int64_t Deadline(std::int64_t base, std::int64_t k) { return base + k * kTimerPeriodUnits; }

}  // namespace

// thread_ is initialized last, because Run uses the clock, both handles and the mutex as soon as
// the thread starts.
WindowsTimer::WindowsTimer(const WindowsClock& clock)
    : clock_(clock),
      timer_(MakeHighResolutionTimer()),
      wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      thread_([this] { Run(); }) {}

WindowsTimer::~WindowsTimer() {
  // The thread waits on both handles, so it has to end before they are closed.
  Shutdown();
  if (timer_ != nullptr) {
    CloseHandle(timer_);
  }
  if (wake_ != nullptr) {
    CloseHandle(wake_);
  }
}

std::optional<std::int64_t> WindowsTimer::PeriodTime() {
  if (current_period == nullptr) {
    return std::nullopt;
  }
  return *current_period;
}

void WindowsTimer::Signal() { SetEvent(wake_); }

void WindowsTimer::Start(TimerClient& client) {
  const std::lock_guard lock(mutex_);
  if (shutdown_) {
    return;
  }
  client_ = &client;
  ++generation_;
  // Started from inside a period, the next one follows that period.
  base_ = current_period != nullptr ? *current_period : clock_.NowUnits();
  next_ = 1;
  wake_period_ = 1;
  Signal();
}

void WindowsTimer::Stop() {
  const std::lock_guard lock(mutex_);
  client_ = nullptr;
  ++generation_;
  Signal();
}

void WindowsTimer::Shutdown() {
  {
    const std::lock_guard lock(mutex_);
    shutdown_ = true;
    client_ = nullptr;
    Signal();
  }
  period_.notify_all();
  // Joined after the lock is released, since Run needs the mutex to see shutdown_. A thread cannot
  // join itself, hence the check.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

void WindowsTimer::WaitForPeriod(std::int64_t until) {
  std::unique_lock lock(mutex_);
  const std::uint64_t seen = periods_;
  const std::int64_t left = std::max<std::int64_t>(until - clock_.NowUnits(), 0);
  period_.wait_for(lock, std::chrono::nanoseconds(NanosFromUnits(left)),
                   [&] { return periods_ != seen || shutdown_ || client_ == nullptr; });
}

void WindowsTimer::RunDue(std::unique_lock<std::mutex>& lock, std::int64_t now) {
  const std::uint64_t before = periods_;
  while (client_ != nullptr && !shutdown_ && !in_call_) {
    std::int64_t due = Deadline(base_, next_);
    if (due > now) {
      break;
    }
    // Lateness counts from the period the thread meant to wake for, so a planned quiet stretch is
    // not taken for a stall.
    if (now - Deadline(base_, std::max(next_, wake_period_)) > kLongestCatchUp) {
      base_ = now;
      next_ = 1;
      wake_period_ = 1;
      due = now;
    } else {
      ++next_;
    }
    TimerClient* client = client_;
    const std::uint64_t generation = generation_;
    in_call_ = true;
    lock.unlock();
    current_period = &due;
    client->OnTimerPeriod();  // may call Start or Stop
    current_period = nullptr;
    const std::int64_t quiet = client->QuietPeriods();
    lock.lock();
    in_call_ = false;
    ++periods_;
    // After period 4 next_ is 5; with 3 quiet periods the thread sleeps until period 8 and then
    // runs 5 to 8 in turn. A Start or Stop during the call changes generation_, and the old
    // count's answer is dropped.
    if (generation == generation_ && next_ >= wake_period_) {
      wake_period_ = next_ + quiet;
    }
  }
  if (periods_ != before) {
    period_.notify_all();
  }
}

void WindowsTimer::Run() {
  std::unique_lock lock(mutex_);
  while (!shutdown_) {
    if (client_ == nullptr || timer_ == nullptr) {
      lock.unlock();
      WaitForSingleObject(wake_, INFINITE);
      lock.lock();
      continue;
    }
    const std::int64_t due = Deadline(base_, std::max(next_, wake_period_));
    const std::int64_t left = due - clock_.NowUnits();
    if (left > 0) {
      // Negative: relative, in 100 ns steps, rounded up.
      LARGE_INTEGER when{};
      // 150 ns left gives -2, which is 200 ns, so the wait is not cut short of the deadline.
      when.QuadPart = -((NanosFromUnits(left) + 99) / 100);
      SetWaitableTimer(timer_, &when, 0, nullptr, nullptr, FALSE);
      lock.unlock();
      const std::array<HANDLE, 2> handles = {wake_, timer_};
      const DWORD woke = WaitForMultipleObjects(2, handles.data(), FALSE, INFINITE);
      lock.lock();
      // wake_ stands first in the array, so it wins when both are signalled, and the state is read
      // afresh.
      if (woke == WAIT_OBJECT_0) {
        CancelWaitableTimer(timer_);
        continue;  // started, stopped or shut down meanwhile
      }
    }
    RunDue(lock, clock_.NowUnits());
  }
}

}  // namespace keyshow
