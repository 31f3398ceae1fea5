/*
 * Runs one thread that sleeps until the next deadline, calls the client and counts the period.
 * Start and Stop only change fields under the mutex and raise the generation number, which tells
 * the thread that the deadline it waits for no longer holds.
 */
#include "machine/desktop/timer_thread.hpp"

#include "machine/machine_time.hpp"

namespace keyshow {

namespace {
// Further behind than this (a suspended machine, a stalled process), the
// timer starts its count afresh rather than racing through the periods missed.
constexpr std::chrono::milliseconds kLongestCatchUp{50};
}  // namespace

TimerThread::TimerThread() : thread_([this] { Run(); }) {}

TimerThread::~TimerThread() { Shutdown(); }

TimerThread::Clock::time_point TimerThread::Deadline(Clock::time_point base, std::int64_t k) {
  // Counting from the base, not from the previous deadline, keeps rounding errors from adding up.
  return base + std::chrono::nanoseconds(NanosFromUnits(k * kTimerPeriodUnits));
}

void TimerThread::Start(TimerClient& client) {
  const std::lock_guard lock(mutex_);
  if (shutdown_) {
    return;
  }
  client_ = &client;
  ++generation_;
  base_ = Clock::now();
  next_ = 1;
  wake_.notify_one();
}

void TimerThread::Stop() {
  const std::lock_guard lock(mutex_);
  client_ = nullptr;
  ++generation_;
  wake_.notify_one();
}

void TimerThread::Shutdown() {
  {
    const std::lock_guard lock(mutex_);
    if (shutdown_ && !thread_.joinable()) {
      return;
    }
    shutdown_ = true;
    client_ = nullptr;
    wake_.notify_one();
  }
  // A thread cannot join itself: called from inside the client, this only sets the flag, and a
  // later call from another thread joins.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

void TimerThread::WaitForPeriod(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  const std::uint64_t seen = periods_;
  period_.wait_until(lock, until, [&] { return periods_ != seen || shutdown_; });
}

std::uint64_t TimerThread::periods() const {
  const std::lock_guard lock(mutex_);
  return periods_;
}

void TimerThread::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return shutdown_ || client_ != nullptr; });
    if (shutdown_) {
      return;
    }
    const std::uint64_t generation = generation_;
    const Clock::time_point due = Deadline(base_, next_);
    if (wake_.wait_until(lock, due, [&] { return shutdown_ || generation_ != generation; })) {
      continue;  // stopped, restarted or shut down meanwhile
    }
    TimerClient* client = client_;
    const Clock::time_point now = Clock::now();
    // At 60 ms behind, the count restarts from now; at 40 ms, the missed periods are called one
    // after another without sleeping.
    if (now - due > kLongestCatchUp) {
      base_ = now;
      next_ = 1;
    } else {
      ++next_;
    }
    // Start and Stop take this mutex, so holding it here would deadlock a client that calls them.
    // The client must outlive a call under way, even after Stop.
    lock.unlock();
    client->OnTimerPeriod();  // may call Start or Stop
    lock.lock();
    ++periods_;
    period_.notify_all();
  }
}

}  // namespace keyshow
