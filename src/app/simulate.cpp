#include "app/simulate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "app/command_line.hpp"
#include "machine/virtual/virtual_machine.hpp"
#include "outputs/error_text.hpp"
#include "outputs/png_frames.hpp"
#include "outputs/trace_writer.hpp"
#include "outputs/wav_recorder.hpp"
#include "services/run_end.hpp"
#include "services/services.hpp"
#include "show/scheduler.hpp"

namespace keyshow {

namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int number) { return ErrorText(number); }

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

// ---- Signals that end a run ----

volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnEndingSignal(int number) { g_signal = number; }

// A signal that ends the process at once (a crash, SIGQUIT's core dump)
// takes the unfinished WAV with it, then does what it does by default.
extern "C" void OnFatalSignal(int number) {
  RemoveUnfinishedWav();
  (void)std::signal(number, SIG_DFL);
  (void)raise(number);
}

// Every signal that would end the process, each handled while the run
// lasts: those that end it by default (SIGINT, SIGTERM, SIGHUP, SIGUSR1,
// SIGALRM, the real-time ones...) end the run cleanly, its outputs whole;
// those that dump core still do, with no hidden file left. A signal that
// was ignored when the program started (nohup, a background job) stays
// ignored; SIGPIPE and SIGXFSZ are ignored, so that writes fail instead.
class EndingSignals {
 public:
  EndingSignals() {
    for (int number = 1; number < kSignals; ++number) {
      const bool fatal = IsFatal(number);
      if (!fatal && !EndsByDefault(number)) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = fatal ? OnFatalSignal : OnEndingSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      if (sigaction(number, nullptr, &old_.at(number)) == 0 &&
          old_.at(number).sa_handler !=
              SIG_IGN) {  // NOLINT(cppcoreguidelines-pro-type-union-access)
        handled_.at(number) = sigaction(number, &action, nullptr) == 0;
      }
    }
  }
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;
  ~EndingSignals() {
    for (int number = 1; number < kSignals; ++number) {
      if (handled_.at(number)) {
        sigaction(number, &old_.at(number), nullptr);
      }
    }
  }

 private:
  static constexpr int kSignals = 65;  // SIGRTMAX is 64 on Linux
  static bool IsFatal(int number) {
    switch (number) {
      case SIGQUIT:
      case SIGILL:
      case SIGTRAP:
      case SIGABRT:
      case SIGBUS:
      case SIGFPE:
      case SIGSEGV:
      case SIGSYS:
      case SIGXCPU: return true;
      default: return false;
    }
  }
  static bool EndsByDefault(int number) {
    switch (number) {
      case SIGINT:
      case SIGTERM:
      case SIGHUP:
      case SIGUSR1:
      case SIGUSR2:
      case SIGALRM:
      case SIGVTALRM:
      case SIGPROF:
      case SIGIO:
      case SIGPWR:
      case SIGSTKFLT: return true;
      default: return number >= SIGRTMIN && number <= SIGRTMAX;
    }
  }
  std::array<struct sigaction, kSignals> old_{};
  std::array<bool, kSignals> handled_{};
};

std::string SignalName(int number) {
  switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGIO: return "SIGIO";
    case SIGPWR: return "SIGPWR";
    case SIGSTKFLT: return "SIGSTKFLT";
    default: break;
  }
  if (number >= SIGRTMIN && number <= SIGRTMAX) {
    return number == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(number - SIGRTMIN);
  }
  return "signal " + std::to_string(number);
}

// ---- Outputs, checked before anything is made ----

// What a path reaches: the file itself when it exists, otherwise the
// nearest folder above it that exists and the rest of the path.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string rest;
  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const fs::path& path) {
  fs::path existing = path;
  fs::path rest;
  struct stat info {};
  while (stat(existing.c_str(), &info) != 0) {
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    const fs::path parent = existing.parent_path();
    existing = parent.empty() || parent == existing ? fs::path(".") : parent;
  }
  return Identity{
      .device = info.st_dev, .inode = info.st_ino, .rest = rest.lexically_normal().string()};
}

// Whether a new file can be made at path: its folder exists and may be
// written in. The reason when not.
std::string NewFileProblem(const fs::path& path) {
  fs::path folder = path.parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    return ErrnoText(errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    return ErrnoText(ENOTDIR);
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    return ErrnoText(errno);
  }
  return {};
}

struct Output {
  std::string option;  // "--trace"
  std::string what;    // "the trace file 'x'", for messages
  fs::path path;
  Identity identity;
};

// The trace: standard output, an existing file opened now without
// emptying it (so that nothing changes before every output has passed),
// or a new file made later.
struct TracePlan {
  int fd = -1;
  bool to_stdout = false;
  bool existing_regular = false;
  std::string problem;
};

TracePlan PlanTrace(const std::string& path) {
  TracePlan plan;
  if (path == "-") {
    plan.to_stdout = true;
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) {
      plan.problem = ErrnoText(errno);
    } else {
      plan.fd = STDOUT_FILENO;
    }
    return plan;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      plan.problem = ErrnoText(errno);
    } else {
      plan.problem = NewFileProblem(path);
    }
    return plan;
  }
  if (S_ISDIR(info.st_mode)) {
    plan.problem = ErrnoText(EISDIR);
    return plan;
  }
  // Not blocking on a pipe without a reader; the flag goes once it is open.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  plan.fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (plan.fd < 0) {
    plan.problem = ErrnoText(errno);
    return plan;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  fcntl(plan.fd, F_SETFL, fcntl(plan.fd, F_GETFL) & ~O_NONBLOCK);
  plan.existing_regular = S_ISREG(info.st_mode);
  return plan;
}

// The WAV: written beside the file it replaces, so that file must be a
// regular file that may be written. A link is followed to its file.
std::string PlanWav(const std::string& path, fs::path& target) {
  target = path;
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    std::error_code error;
    target = fs::canonical(path, error);
    if (error) {
      // Either nothing is there, or what is there has no name of its own
      // to be replaced beside (/dev/stdout on a pipe).
      if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? "a link to a missing file" : ErrnoText(errno);
      }
      return "not a regular file";
    }
  }
  if (stat(target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      return S_ISDIR(info.st_mode) ? ErrnoText(EISDIR) : "not a regular file";
    }
    if (access(target.c_str(), W_OK) != 0) {
      return ErrnoText(errno);
    }
  } else if (errno != ENOENT) {
    return ErrnoText(errno);
  }
  return NewFileProblem(target);
}

// Two outputs that reach one file, or a file among the frames.
std::string Clash(const std::vector<Output>& outputs, const std::string& frames) {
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

// Closes what the run opened, whatever happens.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Close(); }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // False with errno set when the last of the file could not be written.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace

int Simulate(const SimulateSettings& settings) {
  if (const std::string problem = PastTimeLimit(settings); !problem.empty()) {
    std::cerr << "keyshow: " << problem << '\n';
    return kExitBadCommandLine;
  }

  // Every output is checked before any is made, emptied or replaced.
  std::vector<Output> outputs;
  TracePlan trace;
  FileDescriptor trace_file;
  if (!settings.trace.empty()) {
    trace = PlanTrace(settings.trace);
    const std::string what = trace.to_stdout ? "the trace to standard output"
                                             : "the trace file " + Quote(settings.trace);
    if (trace.fd != STDOUT_FILENO) {
      trace_file.Reset(trace.fd);
    }
    if (!trace.problem.empty()) {
      std::cerr << "keyshow: cannot write " << what << ": " << trace.problem << '\n';
      // Standard output that is closed fails the run, as a failed write would.
      return trace.to_stdout ? kExitFatal : kExitBadCommandLine;
    }
    Identity identity;
    if (trace.fd >= 0) {
      struct stat info {};
      fstat(trace.fd, &info);
      identity = Identity{.device = info.st_dev, .inode = info.st_ino};
    } else {
      identity = IdentityOf(settings.trace);
    }
    outputs.push_back(
        Output{.option = "--trace", .what = what, .path = settings.trace, .identity = identity});
  }
  fs::path wav_target;
  if (!settings.wav.empty()) {
    const std::string what = "the WAV file " + Quote(settings.wav);
    std::string unavailable;
    if (!CanWriteWavFiles(unavailable)) {
      std::cerr << "keyshow: cannot write " << what << ": " << unavailable << '\n';
      return kExitBadCommandLine;
    }
    if (const std::string problem = PlanWav(settings.wav, wav_target); !problem.empty()) {
      std::cerr << "keyshow: cannot write " << what << ": " << problem << '\n';
      return kExitBadCommandLine;
    }
    outputs.push_back(Output{
        .option = "--wav", .what = what, .path = wav_target, .identity = IdentityOf(wav_target)});
  }
  if (!settings.frames.empty()) {
    const std::string what = "the frames folder " + Quote(settings.frames);
    std::string why;
    if (!CheckFramesFolder(settings.frames, why)) {
      std::cerr << "keyshow: cannot write frames into the folder " << Quote(settings.frames) << ": "
                << why << '\n';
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
  g_signal = 0;
  const EndingSignals signals;

  std::optional<PngFrames> frames;
  if (!settings.frames.empty()) {
    std::error_code error;
    fs::create_directories(settings.frames, error);
    if (error) {
      std::cerr << "keyshow: cannot make the frames folder " << Quote(settings.frames) << ": "
                << error.message() << '\n';
      return kExitBadCommandLine;
    }
    frames.emplace(settings.frames);
  }
  if (!settings.trace.empty() && !trace.to_stdout) {
    bool made = true;
    if (trace.fd >= 0) {
      made = !trace.existing_regular || ftruncate(trace.fd, 0) == 0;
    } else {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
      trace.fd =
          open(settings.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
      trace_file.Reset(trace.fd);
      made = trace.fd >= 0;
    }
    if (!made) {
      std::cerr << "keyshow: cannot write the trace file " << Quote(settings.trace) << ": "
                << ErrnoText(errno) << '\n';
      return kExitBadCommandLine;
    }
  }
  WavRecorder wav;
  if (!settings.wav.empty()) {
    std::string why;
    if (!wav.Open(wav_target.string(), why, "the WAV file " + Quote(settings.wav))) {
      std::cerr << "keyshow: cannot write the WAV file " << Quote(settings.wav) << ": " << why
                << '\n';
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
  options.interrupted = [] { return static_cast<int>(g_signal); };
  std::optional<TraceWriter> trace_writer;
  VirtualMachine machine(options);
  if (trace.fd >= 0) {
    trace_writer.emplace(trace.fd, !trace.to_stdout);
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
    machine.set_finish_outputs([&wav, &machine, &settings]() -> std::string {
      std::string why;
      if (!machine.failure().empty()) {
        wav.Discard();
      } else if (!wav.Close(why)) {
        return "cannot write the WAV file " + Quote(settings.wav) + ": " + why;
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
      failure = "cannot write the WAV file " + Quote(settings.wav) + ": " + why;
    }
  }
  if (failure.empty() && !trace_file.Close()) {
    failure = "cannot write the trace file " + Quote(settings.trace) + ": " + ErrnoText(errno);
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
