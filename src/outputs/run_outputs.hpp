// The files a simulated run writes (the trace, the frames, the WAV): every
// one checked before any is made, emptied or replaced, then opened, handed
// to the virtual machine, and finished once the run is over. Messages name
// each by the option that asks for it (--trace, --frames, --wav).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "machine/virtual/virtual_machine.hpp"
#include "outputs/output_files.hpp"
#include "outputs/png_frames.hpp"
#include "outputs/trace_writer.hpp"
#include "outputs/wav_recorder.hpp"

namespace keyshow {

struct OutputPaths {
  std::filesystem::path trace;   // empty for none, "-" for standard output
  std::filesystem::path frames;  // a folder, or empty
  std::filesystem::path wav;     // a file, or empty
};

// Why the outputs cannot be written, as one line without the program's name.
struct OutputProblem {
  std::string message;
  // The trace's standard output is closed: that fails the run, as a failed
  // write would; any other problem is the command line's.
  bool output_failed = false;
};

// One output as checked, for telling whether two of them reach one file.
struct CheckedOutput {
  std::string option;  // "--trace"
  std::string what;    // "the trace file 'x'", for messages
  std::filesystem::path path;
  FileIdentity identity;
};

// Two outputs that reach one file, or a file among the frames (in the
// folder `frames`, when there are frames): the message, or "".
std::string Clash(const std::vector<CheckedOutput>& outputs, const std::filesystem::path& frames);

class RunOutputs {
 public:
  explicit RunOutputs(OutputPaths paths);
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;
  // An unfinished WAV is removed.
  ~RunOutputs() = default;

  // Checks every output and changes nothing; nothing when all can be written.
  std::optional<OutputProblem> Check();
  // Makes the frames' folder, empties or makes the trace, starts the WAV
  // beside the file it replaces: "" or the message.
  std::string Open();
  // Hands the open outputs to the machine. The WAV takes its name as the
  // run ends, before the trace's end line, which then says whether that
  // last step failed too.
  void Attach(VirtualMachine& machine);
  // Finishes the outputs after the run: the WAV takes its name (an
  // interrupted run's sound too, whole up to the signal) unless the run
  // failed, the trace file is closed. "" or the message of the first that
  // failed; after any failure the unfinished WAV is removed.
  std::string Finish(bool run_failed);

 private:
  OutputPaths paths_;
  std::string trace_what_;
  std::string wav_name_;
  std::string frames_name_;
  TraceFile trace_;
  std::filesystem::path wav_target_;
  std::optional<PngFrames> frames_;
  std::optional<TraceWriter> trace_writer_;
  WavRecorder wav_;
};

}  // namespace keyshow
