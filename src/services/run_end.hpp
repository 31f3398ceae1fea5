// How a run ends. Ctrl+Break, a fatal error of a service and a request to
// quit at once all unwind the show to PlayShow, which ends the run once.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace keyshow {

class Services;

// Thrown by the Ctrl+Break check.
struct BreakPressed {};

// Thrown when the machine asks the run to end at once (window closed, a
// signal, a failed output): no prompt, sound stopped, the exit status the
// machine gives.
struct QuitRequested {};

// A fatal error of a service: its message ("Illegal function call", "Out of
// memory") and where it happened.
class FatalError : public std::runtime_error {
 public:
  FatalError(const std::string& message, std::string location)
      : std::runtime_error(message), location_(std::move(location)) {}
  [[nodiscard]] const std::string& location() const { return location_; }

 private:
  std::string location_;
};

inline constexpr const char* kIllegalFunctionCall = "Illegal function call";
inline constexpr const char* kOutOfMemory = "Out of memory";

// The short delay before the ending prompt's key wait, so that a key still
// held from the Ctrl+Break does not answer the prompt.
inline constexpr double kPromptDelaySeconds = 0.5;

inline constexpr int kExitNormal = 0;
inline constexpr int kExitFatal = 1;

}  // namespace keyshow

namespace keyshow {

// Runs the show until Ctrl+Break, a fatal error or a request to quit
// unwinds out of it, then ends the run once and returns the exit status.
int PlayUntilEnd(Services& services, const std::function<void()>& show);

}  // namespace keyshow
