// Signals that end a simulated run: while an EndingSignals lives, a signal
// that would end the process by default (SIGINT, SIGTERM, SIGHUP...) is kept
// for the run, which then ends cleanly with its outputs whole; one that ends
// it at once (a crash, SIGQUIT) takes the unfinished WAV with it. Each
// system supplies its own app/<system>/ending_signals.cpp.
#pragma once

#include <memory>
#include <string>

namespace keyshow {

class EndingSignals {
 public:
  // Handles them from now on, none received yet.
  EndingSignals();
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;
  // Gives them back their handling from before.
  ~EndingSignals();

  // The number of the signal that asked the run to end, or 0.
  static int Received();

 private:
  struct Saved;  // the handling from before
  std::unique_ptr<Saved> saved_;
};

// A signal's name for a message: "SIGTERM", "SIGRTMIN+2", "signal 99".
std::string SignalName(int number);

}  // namespace keyshow
