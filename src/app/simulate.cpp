#include "app/simulate.hpp"

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "app/command_line.hpp"
#include "app/ending_signals.hpp"
#include "app/time_limit.hpp"
#include "machine/virtual/virtual_machine.hpp"
#include "outputs/run_outputs.hpp"
#include "services/run_end.hpp"
#include "services/services.hpp"
#include "show/scheduler.hpp"

namespace keyshow {

VirtualOptions MachineOptions(const SimulateSettings& settings) {
  VirtualOptions options;
  options.start_hundredths = settings.start_hundredths;
  options.break_at_round = settings.rounds;
  options.break_at = settings.break_at;
  options.key_delay = settings.key_delay;
  options.keys_at = settings.keys_at;
  options.keep_events = false;
  return options;
}

int Simulate(const SimulateSettings& settings) {
  const LimitJudgement limit = JudgeTimeLimit(settings);
  if (limit.answer == LimitAnswer::kPast) {
    std::cerr << "keyshow: " << limit.past << '\n';
    return kExitBadCommandLine;
  }
  RunOutputs outputs({.trace = settings.trace, .frames = settings.frames, .wav = settings.wav});
  if (const std::optional<OutputProblem> problem = outputs.Check()) {
    std::cerr << "keyshow: " << problem->message << '\n';
    return problem->output_failed ? kExitFatal : kExitBadCommandLine;
  }
  // A run whose end lies too near the limit to judge at once is played
  // through first, after the quick checks and before anything is made.
  if (limit.answer == LimitAnswer::kPlayToSee && !EndsWithin(settings)) {
    std::cerr << "keyshow: " << limit.past << '\n';
    return kExitBadCommandLine;
  }
  // From here on a signal ends the run cleanly, with its outputs whole.
  const EndingSignals signals;
  if (const std::string problem = outputs.Open(); !problem.empty()) {
    std::cerr << "keyshow: " << problem << '\n';
    return kExitBadCommandLine;
  }

  VirtualOptions options = MachineOptions(settings);
  options.interrupted = [] { return EndingSignals::Received(); };
  VirtualMachine machine(std::move(options));
  machine.set_console(&std::cerr);
  outputs.Attach(machine);
  std::string failure;
  const int code = PlayRun(machine, [&failure, &machine](const std::exception& error) {
    // The simulated time limit: the run ends there, and its trace says so.
    failure = error.what();
    machine.Fail(failure);
    machine.Record(Event{.kind = EventKind::kEnd, .a = kExitFatal});
  });
  if (failure.empty()) {
    failure = machine.failure();
  }
  if (std::string why = outputs.Finish(!failure.empty()); failure.empty()) {
    failure = std::move(why);
  }

  // A message of the program's own starts a line of its own, even after
  // the ending prompt.
  const char* line_start = machine.console_at_line_start() ? "" : "\n";
  if (!failure.empty()) {
    std::cerr << line_start << "keyshow: " << failure << '\n';
    return kExitFatal;
  }
  if (machine.interrupted_by() != 0) {
    std::cerr << line_start << "keyshow: the run was interrupted by "
              << SignalName(machine.interrupted_by()) << '\n';
  }
  return code;
}

}  // namespace keyshow
