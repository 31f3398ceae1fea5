#include "app/simulate.hpp"

#include <cerrno>
#include <fstream>
#include <iostream>
#include <system_error>

#include "app/command_line.hpp"
#include "machine/virtual/png_frames.hpp"
#include "machine/virtual/virtual_machine.hpp"
#include "machine/virtual/wav_recorder.hpp"
#include "services/run_end.hpp"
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

  std::optional<PngFrames> frames;
  if (!settings.frames.empty()) {
    std::string why;
    if (!PrepareFramesFolder(settings.frames, why)) {
      std::cerr << "keyshow: cannot write frames into the folder '" << settings.frames
                << "': " << why << '\n';
      return kExitBadCommandLine;
    }
    frames.emplace(settings.frames);
  }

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
  if (frames) {
    machine.set_frame_sink(&*frames);
  }
  if (wav.is_open()) {
    machine.set_speaker_sink(&wav);
  }
  Services services(machine);
  int code = 0;
  try {
    code = PlayShow(services);
  } catch (const std::runtime_error& error) {
    // An output that failed during the run, such as a frame on a full disk.
    std::cerr << "keyshow: " << error.what() << '\n';
    return kExitFatal;
  }
  // Outputs that failed on the way are failures, not a finished run.
  if (wav.is_open() && !wav.Close(why)) {
    std::cerr << "keyshow: cannot write the WAV file '" << settings.wav << "': " << why << '\n';
    return kExitFatal;
  }
  if (trace_file.is_open() && !trace_file.flush()) {
    std::cerr << "keyshow: cannot write the trace file '" << settings.trace << "'\n";
    return kExitFatal;
  }
  return code;
}

}  // namespace keyshow
