#include "machines/desktop/signal_watcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace keyshow {

namespace {

// A signal that the user's shell set to be ignored (a job started in the
// background) stays ignored.
bool Ignored(int signal) {
  struct sigaction action {};
  return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

bool ContinuePending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void()> on_signal)
    : on_signal_(std::move(on_signal)),
      continued_at_(std::chrono::steady_clock::now().time_since_epoch().count()) {
  sigset_t watched;
  sigemptyset(&watched);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (!Ignored(signal)) {
      sigaddset(&watched, signal);
    }
  }
  watched_ = watched;
  // A process goes on at SIGCONT whether or not it is blocked; blocked, it
  // waits here to be read.
  sigaddset(&watched, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &watched, &previous_mask_);
  signals_ = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (signals_ >= 0 && stop_ >= 0) {
    thread_ = std::thread([this] { Run(); });
  }
}

SignalWatcher::~SignalWatcher() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  // A signal that came after the one that ended the run (two Ctrl+C in a
  // row) has nothing more to end: it must not kill the program, its
  // outputs already whole, once the signals are let through again. So the
  // waiting ones are taken, and after a signal ended the run the watched
  // ones stay blocked to the end of the program.
  signalfd_siginfo info{};
  while (signals_ >= 0 && read(signals_, &info, sizeof info) == sizeof info) {
    if (info.ssi_signo != SIGCONT) {
      received_.store(true, std::memory_order_relaxed);
    }
  }
  for (const int fd : {signals_, stop_}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  sigset_t mask = previous_mask_;
  if (received_.load(std::memory_order_relaxed)) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      if (sigismember(&watched_, signal) == 1) {
        sigaddset(&mask, signal);
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

void SignalWatcher::Run() {
  std::array<pollfd, 2> fds{{{signals_, POLLIN, 0}, {stop_, POLLIN, 0}}};
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      continue;  // interrupted
    }
    if ((fds[1].revents & POLLIN) != 0) {
      return;
    }
    if ((fds[0].revents & POLLIN) == 0) {
      continue;
    }
    // Noted before the signal is taken, so that ContinuedAt, which looks
    // for it pending first, never misses it.
    if (ContinuePending()) {
      NoteContinued();
    }
    signalfd_siginfo info{};
    if (read(signals_, &info, sizeof info) != sizeof info) {
      continue;
    }
    if (info.ssi_signo == SIGCONT) {
      NoteContinued();
    } else {
      received_.store(true, std::memory_order_relaxed);
      on_signal_();
    }
  }
}

void SignalWatcher::NoteContinued() {
  continued_at_.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::chrono::steady_clock::time_point SignalWatcher::ContinuedAt() const {
  // Without the thread nothing takes the signal, and it would stay pending.
  if (thread_.joinable() && ContinuePending()) {
    return std::chrono::steady_clock::now();
  }
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(continued_at_.load()));
}

}  // namespace keyshow
