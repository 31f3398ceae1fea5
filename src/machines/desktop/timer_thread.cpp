#include "machines/desktop/timer_thread.hpp"

#include <algorithm>

#include "machine/machine_time.hpp"

namespace keyshow {

namespace {
// Further behind than this (a suspended machine, a stalled process), the
// timer starts its count afresh rather than racing through the periods missed.
constexpr std::chrono::milliseconds kLongestCatchUp{50};

// The period whose call runs on this thread, if any.
thread_local const TimerThread::Clock::time_point* current_period = nullptr;
}  // namespace

TimerThread::TimerThread() : thread_([this] { Run(); }) {}

TimerThread::~TimerThread() { Shutdown(); }

TimerThread::Clock::time_point TimerThread::Deadline(Clock::time_point base, std::int64_t k) {
  return base + std::chrono::nanoseconds(NanosFromUnits(k * kTimerPeriodUnits));
}

std::optional<TimerThread::Clock::time_point> TimerThread::PeriodTime() {
  if (current_period == nullptr) {
    return std::nullopt;
  }
  return *current_period;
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
  wake_period_ = 1;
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
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

void TimerThread::WaitForPeriod(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  const std::uint64_t seen = periods_;
  // A stopped timer has no period to come.
  period_.wait_until(lock, until,
                     [&] { return periods_ != seen || shutdown_ || client_ == nullptr; });
}

void TimerThread::SetSlack(Clock::duration slack) {
  const std::lock_guard lock(mutex_);
  const bool less = slack < slack_;
  slack_ = slack;
  // A longer slack takes hold at the thread's next wake-up by itself; a
  // shorter one may need it sooner.
  if (less) {
    ++generation_;
    wake_.notify_one();
  }
}

void TimerThread::CatchUp() {
  std::unique_lock lock(mutex_);
  // Nothing due: no call is waited for.
  if (client_ != nullptr && Deadline(base_, next_) <= Clock::now()) {
    RunDue(lock, Clock::now());
  }
}

std::uint64_t TimerThread::periods() const {
  const std::lock_guard lock(mutex_);
  return periods_;
}

void TimerThread::RunDue(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
  // The client's calls never overlap, and its periods run in order.
  call_.wait(lock, [&] { return !in_call_; });
  const std::uint64_t periods_before = periods_;
  while (client_ != nullptr && !shutdown_) {
    Clock::time_point due = Deadline(base_, next_);
    if (due > now) {
      break;
    }
    // Quiet periods run late by design; lateness counts from the first
    // period that matters.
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
    call_.notify_all();
    ++periods_;
    // A start, a stop or another slack meanwhile: the count may be another
    // tone's (a start sets its own).
    if (generation == generation_ && next_ >= wake_period_) {
      wake_period_ = next_ + quiet;
    }
  }
  // Those waiting on the player look once, after every period due has run.
  if (periods_ != periods_before) {
    period_.notify_all();
  }
}

void TimerThread::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return shutdown_ || client_ != nullptr; });
    if (shutdown_) {
      return;
    }
    const std::uint64_t generation = generation_;
    const Clock::time_point due = Deadline(base_, std::max(next_, wake_period_)) + slack_;
    if (wake_.wait_until(lock, due, [&] { return shutdown_ || generation_ != generation; })) {
      continue;  // stopped, restarted, shut down or given another slack meanwhile
    }
    RunDue(lock, Clock::now());
  }
}

}  // namespace keyshow
