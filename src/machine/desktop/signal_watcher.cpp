#include "machine/desktop/signal_watcher.hpp"

#include <pthread.h>

namespace keyshow {

namespace {

// A signal that the user's shell set to be ignored (a job started in the
// background) stays ignored.
bool Ignored(int signal) {
  struct sigaction action {};
  return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
  sigemptyset(&watched_);
  for (const int signal : {SIGINT, SIGTERM}) {
    if (!Ignored(signal)) {
      sigaddset(&watched_, signal);
    }
  }
  // The thread is ended with SIGTERM sent to it alone, so that one is
  // always blocked and waited for; an ignored SIGTERM is never acted on.
  sigset_t blocked = watched_;
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask_);
  thread_ = std::thread([this] { Run(); });
}

SignalWatcher::~SignalWatcher() {
  stopping_ = true;
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void SignalWatcher::Run() {
  sigset_t wait_for = watched_;
  sigaddset(&wait_for, SIGTERM);
  for (;;) {
    int signal = 0;
    if (sigwait(&wait_for, &signal) != 0) {
      continue;
    }
    if (stopping_) {
      return;
    }
    if (sigismember(&watched_, signal) == 1) {
      on_signal_();
    }
  }
}

}  // namespace keyshow
