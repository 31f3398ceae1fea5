/*
 * Takes a run's trace, WAV and frames from their paths to finished files. Check tests each
 * requested output and then looks for clashes between them; Open makes or empties the files;
 * Attach connects them to the machine; Finish closes them and gives the first failure. The calls
 * belong in that order: Open uses the WAV target that Check found, and Attach uses the descriptor
 * and the frame writer that Open set up.
 */
#include "outputs/run_outputs.hpp"

#include <system_error>
#include <utility>

#include "outputs/message_text.hpp"

namespace keyshow {

namespace fs = std::filesystem;

// Compares each pair of outputs by what their paths reach, so two spellings of one file still
// clash. The text returned is the whole message, or empty when there is no clash.
std::string Clash(const std::vector<CheckedOutput>& outputs, const fs::path& frames) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (outputs[i].identity == outputs[j].identity) {
        return outputs[i].option + " and " + outputs[j].option +
               " name the same file: " + outputs[i].what + " and " + outputs[j].what;
      }
    }
    // Catches a trace or WAV that would sit where a frame may be written: with frames in "out", a
    // trace at "out/frame-0001.png" is refused. A bare file name has no parent path, so "." stands
    // for its folder.
    if (!frames.empty() && outputs[i].option != "--frames" &&
        IsFrameName(PathText(outputs[i].path.filename())) &&
        IdentityOf(outputs[i].path.parent_path().empty()
                       ? fs::path(".")
                       : outputs[i].path.parent_path()) == IdentityOf(frames)) {
      return outputs[i].option + " names a file among the frames: " + outputs[i].what;
    }
  }
  return {};
}

// The names are built from paths_, since `paths` has already been moved from.
RunOutputs::RunOutputs(OutputPaths paths)
    : paths_(std::move(paths)),
      trace_what_("the trace file " + Quote(PathText(paths_.trace))),
      wav_name_(Quote(PathText(paths_.wav))),
      frames_name_(Quote(PathText(paths_.frames))) {}

std::optional<OutputProblem> RunOutputs::Check() {
  std::vector<CheckedOutput> outputs;
  if (!paths_.trace.empty()) {
    const std::string problem = trace_.Check(paths_.trace);
    if (trace_.to_standard_output()) {
      // Reworded before the problem is looked at, so this error and the later ones from Open and
      // Finish name standard output.
      trace_what_ = "the trace to standard output";
    }
    if (!problem.empty()) {
      return OutputProblem{.message = "cannot write " + trace_what_ + ": " + problem,
                           .output_failed = trace_.to_standard_output()};
    }
    outputs.push_back(CheckedOutput{.option = "--trace",
                                    .what = trace_what_,
                                    .path = paths_.trace,
                                    .identity = trace_.identity()});
  }
  if (!paths_.wav.empty()) {
    const std::string what = "the WAV file " + wav_name_;
    std::string problem;
    // When WAV files cannot be written at all, `problem` already holds the reason and the path is
    // not examined.
    if (CanWriteWavFiles(problem)) {
      problem = CheckWavPath(paths_.wav, wav_target_);
    }
    if (!problem.empty()) {
      return OutputProblem{.message = "cannot write " + what + ": " + problem};
    }
    // The identity is taken from the resolved target, so a link given as the WAV path is compared
    // by the file it leads to.
    outputs.push_back(CheckedOutput{
        .option = "--wav", .what = what, .path = wav_target_, .identity = IdentityOf(wav_target_)});
  }
  if (!paths_.frames.empty()) {
    std::string why;
    if (!CheckFramesFolder(paths_.frames, why)) {
      return OutputProblem{.message =
                               "cannot write frames into the folder " + frames_name_ + ": " + why};
    }
    outputs.push_back(CheckedOutput{.option = "--frames",
                                    .what = "the frames folder " + frames_name_,
                                    .path = paths_.frames,
                                    .identity = IdentityOf(paths_.frames)});
  }
  if (std::string clash = Clash(outputs, paths_.frames); !clash.empty()) {
    return OutputProblem{.message = std::move(clash)};
  }
  return std::nullopt;
}

std::string RunOutputs::Open() {
  if (!paths_.frames.empty()) {
    std::error_code error;
    // A folder that already exists is no error here; missing parent folders are made too.
    fs::create_directories(paths_.frames, error);
    if (error) {
      return "cannot make the frames folder " + frames_name_ + ": " + error.message();
    }
    frames_.emplace(paths_.frames);
  }
  if (!paths_.trace.empty()) {
    if (const std::string why = trace_.Open(); !why.empty()) {
      return "cannot write " + trace_what_ + ": " + why;
    }
  }
  if (!paths_.wav.empty()) {
    std::string why;
    if (!wav_.Open(wav_target_, why, "the WAV file " + wav_name_)) {
      return "cannot write the WAV file " + wav_name_ + ": " + why;
    }
  }
  return {};
}

void RunOutputs::Attach(VirtualMachine& machine) {
  if (!paths_.trace.empty()) {
    trace_writer_.emplace(trace_.descriptor(), !trace_.to_standard_output());
    machine.set_trace(&*trace_writer_, trace_what_);
  }
  if (frames_) {
    machine.set_frame_sink(&*frames_);
  }
  if (wav_.is_open()) {
    machine.set_speaker_sink(&wav_);
    // The callback keeps references to this object and to the machine, so both must still exist
    // when it is called. A run that failed has its WAV discarded; otherwise a failed close becomes
    // the returned message.
    machine.set_finish_outputs([this, &machine]() -> std::string {
      std::string why;
      if (!machine.failure().empty()) {
        wav_.Discard();
      } else if (!wav_.Close(why)) {
        return "cannot write the WAV file " + wav_name_ + ": " + why;
      }
      return {};
    });
  }
}

std::string RunOutputs::Finish(bool run_failed) {
  std::string failure;
  if (!run_failed && !paths_.wav.empty()) {
    if (std::string why; !wav_.Close(why)) {
      failure = "cannot write the WAV file " + wav_name_ + ": " + why;
    }
  }
  // Close stands in the initializer, so the trace is closed even after a failed run. Its reason is
  // reported only when the run succeeded and the WAV gave no failure.
  if (const std::string why = trace_.Close(); !run_failed && failure.empty() && !why.empty()) {
    failure = "cannot write " + trace_what_ + ": " + why;
  }
  // A trace that could not be closed also counts as a failure here, so the WAV is discarded with
  // it.
  if (run_failed || !failure.empty()) {
    wav_.Discard();
  }
  return failure;
}

}  // namespace keyshow
