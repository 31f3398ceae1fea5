#include "app/simulate.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "app/command_line.hpp"
#include "app/ending_signals.hpp"
#include "machine/virtual/virtual_machine.hpp"
#include "outputs/message_text.hpp"
#include "outputs/output_files.hpp"
#include "outputs/png_frames.hpp"
#include "outputs/trace_writer.hpp"
#include "outputs/wav_recorder.hpp"
#include "services/run_end.hpp"
#include "services/services.hpp"
#include "show/scheduler.hpp"

namespace keyshow {

namespace {

namespace fs = std::filesystem;

// ---- Values that cannot fit in the simulated time limit ----

// The show's rounds on average, measured over tens of thousands of rounds
// from several start times: 1.46 s besides their key waits, and 2.70 key
// waits a round (the scenes' and the scheduler's).
constexpr double kMeanRoundSeconds = 1.46;
constexpr double kMeanWaitsPerRound = 2.70;
// From this many rounds on, a run's length is within a fraction of a
// percent of the average; a tenth is left for chance all the same.
constexpr double kManyRounds = 10000;
constexpr double kChance = 0.9;

// Why the run asked for cannot end within the simulated time limit, or "".
std::string PastTimeLimit(const SimulateSettings& settings) {
  const auto unit = static_cast<double>(kUnitsPerSecond);
  const double limit = static_cast<double>(kSimulatedTimeLimit) / unit;
  const double delay = static_cast<double>(settings.key_delay) / unit;
  const auto keys = static_cast<double>(settings.keys_at.size());
  const std::string limit_text = "the simulated time limit of 30 days";
  if (settings.rounds && !settings.break_at) {
    const auto rounds = static_cast<double>(*settings.rounds);
    // Every round but the last waits for a key in the scheduler, and so
    // does the ending prompt: keys of the script may answer some of them,
    // the key delay answers the others.
    // The ending prompt also comes only after its own delay.
    double shortest = std::max(0.0, rounds - keys) * delay + kPromptDelaySeconds;
    if (rounds >= kManyRounds) {
      shortest =
          std::max(shortest, kChance * (rounds * kMeanRoundSeconds +
                                        std::max(0.0, rounds * kMeanWaitsPerRound - keys) * delay));
    }
    if (shortest > limit) {
      const double fit =
          std::floor(limit / (kMeanRoundSeconds + kMeanWaitsPerRound * delay) / 1000.0) * 1000.0;
      std::string text = "--rounds " + std::to_string(*settings.rounds) +
                         ": more rounds than fit in " + limit_text;
      if (fit >= 1000.0) {
        text +=
            " (about " + ExactNumber(fit) + " with a key delay of " + ExactNumber(delay) + " s)";
      } else {
        text += " with a key delay of " + ExactNumber(delay) + " s";
      }
      return text;
    }
  }
  if (settings.break_at && !settings.rounds && keys == 0 &&
      static_cast<double>(*settings.break_at) / unit + kPromptDelaySeconds + delay > limit) {
    return "--break-at: the ending prompt's key, " + ExactNumber(delay) +
           " s after the break, would come after " + limit_text;
  }
  return {};
}

// ---- Outputs, checked before anything is made ----

struct Output {
  std::string option;  // "--trace"
  std::string what;    // "the trace file 'x'", for messages
  fs::path path;
  FileIdentity identity;
};

// Two outputs that reach one file, or a file among the frames.
std::string Clash(const std::vector<Output>& outputs, const fs::path& frames) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (outputs[i].identity == outputs[j].identity) {
        return outputs[i].option + " and " + outputs[j].option +
               " name the same file: " + outputs[i].what + " and " + outputs[j].what;
      }
    }
    if (!frames.empty() && outputs[i].option != "--frames" &&
        IsFrameName(outputs[i].path.filename().string()) &&
        IdentityOf(outputs[i].path.parent_path().empty()
                       ? fs::path(".")
                       : outputs[i].path.parent_path()) == IdentityOf(frames)) {
      return outputs[i].option + " names a file among the frames: " + outputs[i].what;
    }
  }
  return {};
}

}  // namespace

int Simulate(const SimulateSettings& settings) {
  if (const std::string problem = PastTimeLimit(settings); !problem.empty()) {
    std::cerr << "keyshow: " << problem << '\n';
    return kExitBadCommandLine;
  }

  // Every output is checked before any is made, emptied or replaced.
  std::vector<Output> outputs;
  TraceFile trace;
  const std::string trace_name = Quote(PathText(settings.trace));
  if (!settings.trace.empty()) {
    const std::string problem = trace.Check(settings.trace);
    const std::string what = trace.to_standard_output() ? "the trace to standard output"
                                                        : "the trace file " + trace_name;
    if (!problem.empty()) {
      std::cerr << "keyshow: cannot write " << what << ": " << problem << '\n';
      // Standard output that is closed fails the run, as a failed write would.
      return trace.to_standard_output() ? kExitFatal : kExitBadCommandLine;
    }
    outputs.push_back(Output{
        .option = "--trace", .what = what, .path = settings.trace, .identity = trace.identity()});
  }
  fs::path wav_target;
  const std::string wav_name = Quote(PathText(settings.wav));
  if (!settings.wav.empty()) {
    const std::string what = "the WAV file " + wav_name;
    std::string unavailable;
    if (!CanWriteWavFiles(unavailable)) {
      std::cerr << "keyshow: cannot write " << what << ": " << unavailable << '\n';
      return kExitBadCommandLine;
    }
    if (const std::string problem = CheckWavPath(settings.wav, wav_target); !problem.empty()) {
      std::cerr << "keyshow: cannot write " << what << ": " << problem << '\n';
      return kExitBadCommandLine;
    }
    outputs.push_back(Output{
        .option = "--wav", .what = what, .path = wav_target, .identity = IdentityOf(wav_target)});
  }
  const std::string frames_name = Quote(PathText(settings.frames));
  if (!settings.frames.empty()) {
    const std::string what = "the frames folder " + frames_name;
    std::string why;
    if (!CheckFramesFolder(settings.frames, why)) {
      std::cerr << "keyshow: cannot write frames into the folder " << frames_name << ": " << why
                << '\n';
      return kExitBadCommandLine;
    }
    outputs.push_back(Output{.option = "--frames",
                             .what = what,
                             .path = settings.frames,
                             .identity = IdentityOf(settings.frames)});
  }
  if (const std::string clash = Clash(outputs, settings.frames); !clash.empty()) {
    std::cerr << "keyshow: " << clash << '\n';
    return kExitBadCommandLine;
  }

  // From here on a signal ends the run cleanly, with its outputs whole.
  const EndingSignals signals;

  std::optional<PngFrames> frames;
  if (!settings.frames.empty()) {
    std::error_code error;
    fs::create_directories(settings.frames, error);
    if (error) {
      std::cerr << "keyshow: cannot make the frames folder " << frames_name << ": "
                << error.message() << '\n';
      return kExitBadCommandLine;
    }
    frames.emplace(settings.frames);
  }
  if (!settings.trace.empty()) {
    if (const std::string why = trace.Open(); !why.empty()) {
      std::cerr << "keyshow: cannot write the trace file " << trace_name << ": " << why << '\n';
      return kExitBadCommandLine;
    }
  }
  WavRecorder wav;
  if (!settings.wav.empty()) {
    std::string why;
    if (!wav.Open(wav_target, why, "the WAV file " + wav_name)) {
      std::cerr << "keyshow: cannot write the WAV file " << wav_name << ": " << why << '\n';
      return kExitBadCommandLine;
    }
  }

  VirtualOptions options;
  options.start_hundredths = settings.start_hundredths;
  options.break_at_round = settings.rounds;
  options.break_at = settings.break_at;
  options.key_delay = settings.key_delay;
  options.keys_at = settings.keys_at;
  options.keep_events = false;
  options.interrupted = [] { return EndingSignals::Received(); };
  std::optional<TraceWriter> trace_writer;
  VirtualMachine machine(options);
  if (!settings.trace.empty()) {
    trace_writer.emplace(trace.descriptor(), !trace.to_standard_output());
    machine.set_trace(&*trace_writer, outputs.front().what);
  }
  machine.set_console(&std::cerr);
  if (frames) {
    machine.set_frame_sink(&*frames);
  }
  if (wav.is_open()) {
    machine.set_speaker_sink(&wav);
    // The WAV takes its name before the trace's end line, which then says
    // whether that last step failed too.
    machine.set_finish_outputs([&wav, &machine, &wav_name]() -> std::string {
      std::string why;
      if (!machine.failure().empty()) {
        wav.Discard();
      } else if (!wav.Close(why)) {
        return "cannot write the WAV file " + wav_name + ": " + why;
      }
      return {};
    });
  }
  int code = kExitFatal;
  std::string failure;
  code = PlayRun(machine, [&failure, &machine](const std::exception& error) {
    // The simulated time limit: the run ends there, and its trace says so.
    failure = error.what();
    machine.Fail(failure);
    machine.Record(Event{.kind = EventKind::kEnd, .a = kExitFatal});
  });
  if (failure.empty()) {
    failure = machine.failure();
  }
  // A message of the program's own starts a line of its own, even after
  // the ending prompt.
  const char* line_start = machine.console_at_line_start() ? "" : "\n";
  if (failure.empty() && !settings.wav.empty()) {
    // Also an interrupted run's sound, whole up to the signal.
    std::string why;
    if (!wav.Close(why)) {
      failure = "cannot write the WAV file " + wav_name + ": " + why;
    }
  }
  if (const std::string why = trace.Close(); failure.empty() && !why.empty()) {
    failure = "cannot write the trace file " + trace_name + ": " + why;
  }
  if (!failure.empty()) {
    wav.Discard();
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
