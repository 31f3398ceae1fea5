// The watch on what the desktop must do for a new window in time (map it,
// show it, give it the keyboard). Its time is the show's own progress, not
// the wall clock's: a machine so loaded that the window manager maps the
// window late is no fault, while one that never maps it is.
//
// Time counts only while the show itself runs (a show that was stopped or
// suspended counts nothing for it), and only as fast as the machine serves
// programs that want a processor: the window manager and the X server are
// such programs, and on a loaded machine they wait for one as the show
// does. Two figures of the kernel's tell how freely: how long runnable
// programs waited for a processor (its pressure stall figure), and how many
// programs can run now against the processors the show may use; the more
// loaded of the two counts. However loaded the machine, a window is given
// up after twelve times the limit of the show's own running time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace keyshow {

class ProgressClock {
 public:
  using Duration = std::chrono::nanoseconds;

  // How often the watch looks, and the most one look may count: a look
  // that comes later than this (the show was stopped) counts no more.
  static constexpr std::chrono::milliseconds kStep{100};
  static constexpr std::chrono::milliseconds kLongestStep{250};
  // The limit, in the show's own running time, whatever the load.
  static constexpr int kLoadAllowance = 12;

  // One look, `wall` after the last, of which the share `free_share` (0 to
  // 1) passed with no program waiting for a processor.
  void Step(Duration wall, double free_share);
  // Whether `limit` has passed.
  [[nodiscard]] bool Passed(Duration limit) const {
    return counted_ >= limit || ran_ >= limit * kLoadAllowance;
  }
  [[nodiscard]] Duration counted() const { return counted_; }
  [[nodiscard]] Duration ran() const { return ran_; }

 private:
  Duration counted_{0};  // weighted by the machine's load
  Duration ran_{0};      // the show's own running time
};

// The time programs waited for a processor, in microseconds, from the
// kernel's /proc/pressure/cpu ("some ... total=N"); none when it does not
// say.
std::optional<std::int64_t> ParsePressureTotal(std::string_view text);
// The number of runnable programs from /proc/loadavg ("0.5 0.3 0.2 3/412
// 9876": 3); none when it does not say.
std::optional<int> ParseRunnable(std::string_view text);

// What the machine says of its load, read afresh at each look.
class MachineLoad {
 public:
  MachineLoad();
  // The share of the `wall` time since the last call (or the making) in
  // which no program waited for a processor, by the more loaded of the
  // kernel's figures: 1 when it gives none.
  double FreeShareSince(ProgressClock::Duration wall);

 private:
  std::optional<std::int64_t> stalled_us_;  // the last pressure reading
  int processors_ = 1;                      // that the show may run on
};

// A thread that counts the show's progress from its making and runs
// `expired` (on its own thread) once `limit` has passed, unless stopped
// first.
class WindowWatch {
 public:
  WindowWatch(ProgressClock::Duration limit, std::function<void()> expired);
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;
  ~WindowWatch();

 private:
  void Run();

  const ProgressClock::Duration limit_;
  std::function<void()> expired_;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is made
};

}  // namespace keyshow
