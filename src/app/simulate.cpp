#include "app/simulate.hpp"

#include <cerrno>
#include <fstream>
#include <iostream>
#include <system_error>

#include "app/command_line.hpp"
#include "machine/virtual/virtual_machine.hpp"
#include "machine/virtual/wav_recorder.hpp"
#include "services/services.hpp"
#include "show/scheduler.hpp"

namespace keyshow {

int Simulate(const SimulateSettings& settings) {
  VirtualOptions options;
  options.start_hundredths = settings.start_hundredths;
  options.break_at_round = settings.rounds;
  options.break_at = settings.break_at;
  options.key_delay = settings.key_delay;
  options.keys_at = settings.keys_at;
  options.keep_events = false;

  std::ofstream trace_file;
  std::ostream* trace = nullptr;
  if (settings.trace == "-") {
    trace = &std::cout;
  } else if (!settings.trace.empty()) {
    trace_file.open(settings.trace, std::ios::out | std::ios::trunc);
    if (!trace_file) {
      std::cerr << "keyshow: cannot write the trace file '" << settings.trace
                << "': " << std::generic_category().message(errno) << '\n';
      return kExitBadCommandLine;
    }
    trace = &trace_file;
  }

  WavRecorder wav;
  std::string why;
  if (!settings.wav.empty() && !wav.Open(settings.wav, why)) {
    std::cerr << "keyshow: cannot write the WAV file '" << settings.wav << "': " << why << '\n';
    return kExitBadCommandLine;
  }

  VirtualMachine machine(options);
  machine.set_trace(trace);
  machine.set_console(&std::cerr);
  if (wav.is_open()) {
    machine.set_speaker_sink(&wav);
  }
  Services services(machine);
  const int code = PlayShow(services);
  if (!wav.Close(why)) {
    std::cerr << "keyshow: cannot write the WAV file '" << settings.wav << "': " << why << '\n';
    return kExitBadCommandLine;
  }
  return code;
}

}  // namespace keyshow
