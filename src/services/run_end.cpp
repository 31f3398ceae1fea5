/*
 * Runs the show and turns a caught exception, or a plain return, into an ending. A break or a
 * fatal error prints its text, stops the tones and goes through a shared finish, which prompts for
 * a key on an interactive machine; a quit, or a show that returns, skips the prompt. Both paths
 * record the end event, then pass the exit code to EndRun before returning it.
 */
#include "services/run_end.hpp"

#include "services/services.hpp"

namespace keyshow {

namespace {

constexpr const char* kBreakText = "*Break*";
constexpr const char* kPromptText = "Hit any key to return to system";

// Holds still on the clock; only a request to quit cuts it short.
void PromptDelay(Services& services) {
  const double start = services.ReadClock();
  for (;;) {
    // The machine is asked directly: CheckBreak would throw, and the handlers in PlayUntilEnd do
    // not cover the endings they call.
    if (services.machine().QuitRequested()) {
      return;
    }
    double elapsed = static_cast<double>(services.ReadClock()) - start;
    // The clock restarts at midnight: from 86399.9 to 0.2 the difference is -86399.7, which
    // becomes 0.3 seconds.
    if (elapsed < 0.0) {
      elapsed += 86400.0;
    }
    if (elapsed >= kPromptDelaySeconds) {
      return;
    }
    services.machine().Idle(IdleFor::kClock);
  }
}

// Waits for one key; a second Ctrl+Break or a request to quit answers too.
void PromptWait(Services& services) {
  Machine& machine = services.machine();
  services.Record(Event{.kind = EventKind::kWait, .by = WaitBy::kPrompt});
  for (;;) {
    if (machine.QuitRequested() || machine.TakeBreak()) {
      return;
    }
    if (machine.TakeKey()) {
      services.Record(Event{.kind = EventKind::kKey});
      return;
    }
    machine.Idle(IdleFor::kKey);
  }
}

int Finish(Services& services, int exit_code) {
  Machine& machine = services.machine();
  if (machine.IsInteractive()) {
    services.NewLine();
    services.WriteText(kPromptText);
    PromptDelay(services);
    // Drops the keys typed during the delay, so that only a later one answers the prompt.
    machine.EmptyKeyBuffer();
    PromptWait(services);
    services.NewLine();
  }
  services.Record(Event{.kind = EventKind::kEnd, .a = exit_code});
  machine.EndRun(exit_code);
  return exit_code;
}

int EndOnBreak(Services& services) {
  services.machine().EmptyKeyBuffer();
  services.WriteText(kBreakText);
  services.StopTones();
  return Finish(services, kExitNormal);
}

int EndOnFatalError(Services& services, const FatalError& error) {
  services.NewLine();
  services.WriteText(std::string(error.what()) + " in " + error.location());
  services.NewLine();
  services.StopTones();
  return Finish(services, kExitFatal);
}

int EndAtOnce(Services& services) {
  const int exit_code = services.machine().QuitStatus();
  services.StopTones();
  services.Record(Event{.kind = EventKind::kEnd, .a = exit_code});
  services.machine().EndRun(exit_code);
  return exit_code;
}

}  // namespace

int PlayUntilEnd(Services& services, const std::function<void()>& show) {
  try {
    show();
  } catch (const BreakPressed&) {
    return EndOnBreak(services);
  } catch (const FatalError& error) {
    return EndOnFatalError(services, error);
  } catch (const QuitRequested&) {
    return EndAtOnce(services);
  }
  // The show never returns of itself; a show that does ends as on a quit.
  return EndAtOnce(services);
}

}  // namespace keyshow
