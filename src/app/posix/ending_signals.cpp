// The signals that end a run on a POSIX system (and under Node).
#include "app/ending_signals.hpp"

#include <signal.h>

#include <array>
#include <csignal>

#include "outputs/wav_recorder.hpp"

namespace keyshow {

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnEndingSignal(int number) { g_signal = number; }

// A signal that ends the process at once (a crash, SIGQUIT's core dump)
// takes the unfinished WAV with it, then does what it does by default.
extern "C" void OnFatalSignal(int number) {
  RemoveUnfinishedWav();
  (void)std::signal(number, SIG_DFL);
  (void)raise(number);
}

constexpr int kSignals = 65;  // SIGRTMAX is 64 on Linux

bool IsFatal(int number) {
  switch (number) {
    case SIGQUIT:
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
    case SIGSYS:
    case SIGXCPU: return true;
    default: return false;
  }
}

bool EndsByDefault(int number) {
  switch (number) {
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
    case SIGUSR1:
    case SIGUSR2:
    case SIGALRM:
    case SIGVTALRM:
    case SIGPROF:
    case SIGIO:
    case SIGPWR:
    case SIGSTKFLT: return true;
    default: return number >= SIGRTMIN && number <= SIGRTMAX;
  }
}

}  // namespace

// Every signal that would end the process is handled while the run lasts:
// those that end it by default (SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM,
// the real-time ones...) end the run cleanly, its outputs whole; those that
// dump core still do, with no hidden file left. A signal that was ignored
// when the program started (nohup, a background job) stays ignored.
struct EndingSignals::Saved {
  std::array<struct sigaction, kSignals> old{};
  std::array<bool, kSignals> handled{};
};

EndingSignals::EndingSignals() : saved_(std::make_unique<Saved>()) {
  g_signal = 0;
  for (int number = 1; number < kSignals; ++number) {
    const bool fatal = IsFatal(number);
    if (!fatal && !EndsByDefault(number)) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = fatal ? OnFatalSignal : OnEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(number, nullptr, &saved_->old.at(number)) == 0 &&
        saved_->old.at(number).sa_handler !=
            SIG_IGN) {  // NOLINT(cppcoreguidelines-pro-type-union-access)
      saved_->handled.at(number) = sigaction(number, &action, nullptr) == 0;
    }
  }
}

EndingSignals::~EndingSignals() {
  for (int number = 1; number < kSignals; ++number) {
    if (saved_->handled.at(number)) {
      sigaction(number, &saved_->old.at(number), nullptr);
    }
  }
}

int EndingSignals::Received() { return static_cast<int>(g_signal); }

std::string SignalName(int number) {
  switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGIO: return "SIGIO";
    case SIGPWR: return "SIGPWR";
    case SIGSTKFLT: return "SIGSTKFLT";
    default: break;
  }
  if (number >= SIGRTMIN && number <= SIGRTMAX) {
    return number == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(number - SIGRTMIN);
  }
  return "signal " + std::to_string(number);
}

}  // namespace keyshow
