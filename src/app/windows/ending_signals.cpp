// What ends a simulated run on Windows: the console's Ctrl+C and
// Ctrl+Break, and its closing, logging off or shutting down. The run then
// ends cleanly with its outputs whole; a console that closes waits for that
// a few seconds, as long as the system lets it.
#include "app/ending_signals.hpp"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace keyshow {

namespace {

std::atomic<int> g_signal{0};
// Set once the run and its outputs are finished.
HANDLE g_finished = nullptr;
// How long a closing console waits for the run's end; the system gives 5 s.
constexpr DWORD kLongestFinish = 4000;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: g_signal.store(SIGINT); return TRUE;
    case CTRL_BREAK_EVENT: g_signal.store(SIGBREAK); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_signal.store(SIGTERM);
      // The process ends when this returns.
      if (g_finished != nullptr) {
        WaitForSingleObject(g_finished, kLongestFinish);
      }
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

struct EndingSignals::Saved {};

EndingSignals::EndingSignals() : saved_(std::make_unique<Saved>()) {
  g_signal.store(0);
  g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

EndingSignals::~EndingSignals() {
  if (g_finished != nullptr) {
    SetEvent(g_finished);
  }
  SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
}

int EndingSignals::Received() { return g_signal.load(); }

std::string SignalName(int number) {
  switch (number) {
    case SIGINT: return "Ctrl+C";
    case SIGBREAK: return "Ctrl+Break";
    case SIGTERM: return "the console's closing";
    default: return "signal " + std::to_string(number);
  }
}

}  // namespace keyshow
