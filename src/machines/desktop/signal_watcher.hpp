// SIGINT, SIGTERM and SIGHUP (the terminal closed) end a desktop run at
// once. A thread of its own waits for them (through a signal descriptor),
// so that the show's thread can be woken from any wait. SIGQUIT keeps its
// default action, a core dump: it is the way to look into a show that no
// longer answers. Once a signal has ended the run, further ones are let
// go: they have nothing more to end.
//
// It also notes when the process goes on after it was stopped (SIGSTOP,
// Ctrl+Z, then SIGCONT): time the show itself stood still is no one else's
// delay.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

namespace keyshow {

class SignalWatcher {
 public:
  // Must be made before any other thread of the run starts: the signals
  // are blocked in this thread, and threads started later inherit that.
  explicit SignalWatcher(std::function<void()> on_signal);
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;
  ~SignalWatcher();

  // When the process last went on after a stop, or when the watcher was
  // made; from the moment it goes on, also before this thread has run.
  [[nodiscard]] std::chrono::steady_clock::time_point ContinuedAt() const;

 private:
  void Run();
  void NoteContinued();

  std::function<void()> on_signal_;
  sigset_t previous_mask_{};
  sigset_t watched_{};
  std::atomic<bool> received_{false};  // a signal came during the run
  std::atomic<std::chrono::steady_clock::rep> continued_at_;
  int signals_ = -1;  // the watched signals, as a descriptor
  int stop_ = -1;     // written once to end the thread
  std::thread thread_;
};

}  // namespace keyshow
