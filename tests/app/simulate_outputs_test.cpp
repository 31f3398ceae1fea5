// keyshow simulate's outputs as a user meets them: refused before the run
// without touching anything, failing during the run with status 1 and the
// reason, and interrupted by a signal with everything whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_command.hpp"

namespace keyshow {
namespace {

namespace fs = std::filesystem;
using testing::Listing;
using testing::ReadWhole;
using testing::RunKeyshowCommand;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFile;

// Splits at line ends and drops them. A last line without its end comes out like a whole one, so
// ExpectWholeLines looks at the text's last character itself. Empty text gives no lines, and then
// back() on the result is not allowed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Every line of the trace whole: the text ends with a line end and each
// line is one object.
void ExpectWholeLines(const std::string& trace) {
  // back() needs at least one character. A failed ASSERT leaves this helper alone; the calling
  // test goes on.
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), '\n') << "the last line is whole";
  for (const std::string& line : Lines(trace)) {
    // The shortest object is "{}". The check also keeps front() and back() off an empty line.
    ASSERT_GE(line.size(), 2U);
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
  }
}

// Reads an integer field by text search, without parsing the JSON. For the name "t" it looks for
// "t": with its quotes, so a longer key ending in t does not match, and skips name.size() + 3 = 4
// characters to the digits; stoll stops at the first character that is no digit. The first match
// counts; -1 means there is none.
std::int64_t Number(const std::string& line, const std::string& name) {
  const std::size_t at = line.find("\"" + name + "\":");
  return at == std::string::npos ? -1 : std::stoll(line.substr(at + name.size() + 3));
}

// Turns a trace time into the WAV length expected at that moment: 1193182 gives 48000 and 596591
// gives 24000. llround goes to the nearest whole sample, so 100, which is about 4.02 samples,
// gives 4.
std::int64_t Nearest(std::int64_t t) {
  return std::llround(static_cast<double>(t) * 48000.0 / 1193182.0);
}

// A plain WAV (not RF64, not the extensible form) that libsndfile reads
// whole; its length in samples, or -1.
std::int64_t PlainWavSamples(const fs::path& path) {
  // libsndfile wants the format field zero before it opens a file for reading, hence the braces.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    // With no file handle there is none to ask, so the null argument fetches the error of the open
    // that failed.
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return -1;
  }
  sf_close(file);
  // The format is compared whole, container and sample type together, so 16-bit samples in another
  // container fail as well.
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(ReadWhole(path).substr(0, 4), "RIFF");
  return info.frames;
}

TEST(SimulateOutputs, ARefusedRunCreatesEmptiesAndReplacesNothing) {
  // One command line that must be refused, with a part of its error message. Each case gets a
  // fresh copy of the same folder, so none sees what another did.
  struct Case {
    std::string name;
    std::vector<std::string> args;  // paths relative to the test's folder
    std::string said;               // in the one error line
  };
  const std::vector<Case> cases = {
      {"an unwritable WAV after a trace that exists",
       {"--trace", "old.jsonl", "--wav", "old.jsonl/x.wav"},
       "cannot write the WAV file 'old.jsonl/x.wav': Not a directory"},
      {"a trace in a folder that is missing, and frames in a new folder",
       {"--frames", "new/frames", "--trace", "missing/trace.jsonl"},
       "cannot write the trace file 'missing/trace.jsonl': No such file or directory"},
      {"a WAV that is a folder", {"--trace", "t.jsonl", "--wav", "folder"}, "Is a directory"},
      {"a WAV that is a device", {"--wav", "/dev/null"}, "not a regular file"},
      {"one new name twice", {"--trace", "same", "--wav", "same"}, "name the same file"},
      {"one name written two ways", {"--trace", "./same", "--wav", "same"}, "name the same file"},
      {"an existing file and a hard link to it",
       {"--trace", "old.jsonl", "--wav", "hard.jsonl"},
       "--trace and --wav name the same file"},
      {"an existing file and a symbolic link to it",
       {"--wav", "link.jsonl", "--trace", "old.jsonl"},
       "name the same file"},
      {"the trace and the frames on one new name",
       {"--frames", "both", "--trace", "both"},
       "--trace and --frames name the same file"},
      {"a trace among the frames",
       {"--frames", "folder", "--trace", "folder/frame-0001.png"},
       "among the frames"},
      {"a folder of old frames",
       {"--trace", "t.jsonl", "--frames", "old-frames"},
       "already holds frames"},
      {"a planted link among the frames",
       {"--frames", "planted"},
       "already holds frames (frame-0001.png)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    WriteFile(dir.path() / "old.jsonl", "{\"old\":1}\n");
    // Two names for one file. Comparing paths as text cannot find this out, nor can resolving
    // symbolic links; the files themselves have to be compared.
    fs::create_hard_link(dir.path() / "old.jsonl", dir.path() / "hard.jsonl");
    fs::create_symlink("old.jsonl", dir.path() / "link.jsonl");
    fs::create_directory(dir.path() / "folder");
    fs::create_directory(dir.path() / "old-frames");
    // Names from frame-0001.png to frame-0053.png, as an earlier run would have left them.
    for (int i = 1; i <= 53; ++i) {
      std::array<char, 32> name{};
      (void)std::snprintf(name.data(), name.size(), "frame-%04d.png", i);
      WriteFile(dir.path() / "old-frames" / name.data(), "old frame");
    }
    fs::create_directory(dir.path() / "planted");
    // A link's target is read from the link's own folder, so this one leads to old.jsonl one level
    // up. A frame written through it would overwrite that file.
    fs::create_symlink("../old.jsonl", dir.path() / "planted" / "frame-0001.png");
    // Taken after all the setting up, so that any difference at the end comes from the run.
    const auto before = Listing(dir.path());

    std::vector<std::string> args = {"simulate", "--rounds", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The prefix need not be an assignment: "cd DIR &&" makes the command run in the test's
    // folder, where the relative paths lead. The program's output is collected in another
    // temporary folder and so does not disturb the listing.
    const auto result = RunKeyshowCommand(args, "cd " + ShellQuote(dir.path().string()) + " &&");
    // Status 2 is a refusal before the run; a failure during the run ends with 1.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.rfind("keyshow: ", 0), 0U) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_EQ(Listing(dir.path()), before) << "nothing made, emptied or replaced";
  }
}

// A small file system that fills up, where the test may mount one.
class SmallDisk {
 public:
  // Mounting needs root. For other users, or when the mount fails, mounted_ stays false and the
  // test has to look at mounted() before it uses the disk.
  SmallDisk() {
    if (geteuid() != 0) {
      return;
    }
    fs::create_directory(dir_.path() / "disk");
    mounted_ = mount("tmpfs", path().c_str(), "tmpfs", 0, "size=2m") == 0;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  // The destructor's body runs before the members are destroyed, so the disk is unmounted before
  // dir_, which holds the mount point, goes.
  ~SmallDisk() {
    if (mounted_) {
      umount(path().c_str());
    }
  }
  [[nodiscard]] bool mounted() const { return mounted_; }
  // The mount point lies one level inside dir_, so "../trace.jsonl" seen from the disk is a file
  // outside it, with room to grow.
  [[nodiscard]] fs::path path() const { return dir_.path() / "disk"; }

  // Leaves about `free` bytes.
  void Fill(std::size_t free) const {
    std::ofstream filler(path() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Writes blocks until the stream fails, which here means that the disk is full.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    filler.close();
    // Cutting the filler's end gives room back: 8192 bytes are two blocks of 4096. The filler must
    // be at least `free` bytes long, since the unsigned difference would wrap round otherwise.
    fs::resize_file(path() / "filler", fs::file_size(path() / "filler") - free);
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// Runs a shell script with SIGPIPE ignored, as the program runs, and
// standard error read back; the status is the script's (a pipeline's is
// its first failure's).
testing::CommandResult RunScript(const std::string& script) {
  const TempDir dir;
  // An ignored signal stays ignored in the programs the shell starts, so a write to a broken pipe
  // returns an error where the signal would have ended the program. The script's own status goes
  // to a file, because the status of bash is that of the last echo.
  const std::string command = "cd " + ShellQuote(dir.path().string()) +
                              " && trap '' PIPE && set -o pipefail && exec 2>err; " + script +
                              "; echo $? >status";
  // NOLINTNEXTLINE(cert-env33-c,concurrency-mt-unsafe): the test's own command
  const int raw = std::system(("bash -c " + ShellQuote(command)).c_str());
  testing::CommandResult result;
  // The leading "0" does not change the number, as "01" is read in base ten, and it keeps stoi
  // from throwing on an empty text.
  result.status = WIFEXITED(raw) && WEXITSTATUS(raw) == 0
                      ? std::stoi("0" + ReadWhole(dir.path() / "status"))
                      : -1;
  result.err = ReadWhole(dir.path() / "err");
  return result;
}

TEST(SimulateOutputs, AWriteThatFailsEndsTheRunWithStatusOneAndTheReason) {
  const std::string keyshow = ShellQuote(KEYSHOW_BINARY) + " simulate --rounds 50";
  struct Case {
    std::string name;
    std::string script;
    std::string said;
  };
  // /dev/full refuses what is written to it for lack of space, and ">&-" starts the program with
  // no descriptor 1. In the pipeline `head` takes one byte and leaves with status 0, so under
  // pipefail the status is that of keyshow.
  const std::vector<Case> cases = {
      {"a trace file on a full device", keyshow + " --trace /dev/full",
       "keyshow: cannot write the trace file '/dev/full': No space left on device\n"},
      {"the trace to a full standard output", keyshow + " --trace - >/dev/full",
       "keyshow: cannot write the trace to standard output: No space left on device\n"},
      {"the trace to a closed standard output", keyshow + " --trace - >&-",
       "keyshow: cannot write the trace to standard output: Bad file descriptor\n"},
      {"the trace to a pipe whose reader has gone", keyshow + " --trace - | head -c 1 >/dev/null",
       "keyshow: cannot write the trace to standard output: Broken pipe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = RunScript(c.script);
    EXPECT_EQ(result.status, 1);
    // The whole of standard error is compared: the reason appears once, with nothing before or
    // after it.
    EXPECT_EQ(result.err, c.said);
  }
}

TEST(SimulateOutputs, TheWavGoesToStandardOutputOnlyWhereThatIsAFile) {
  // A WAV is made whole beside the file it replaces: standard output that
  // is a file is replaced so; a pipe is no file, and is refused as such.
  const auto piped = RunScript(ShellQuote(KEYSHOW_BINARY) +
                               " simulate --rounds 2 --wav /dev/stdout | cat >/dev/null");
  // Refused before the run, hence 2 and not 1. `cat` succeeds, so pipefail passes on the status of
  // keyshow.
  EXPECT_EQ(piped.status, 2);
  EXPECT_EQ(piped.err, "keyshow: cannot write the WAV file '/dev/stdout': not a regular file\n");
  const TempDir dir;
  const fs::path file = dir.path() / "show.wav";
  const auto result = RunKeyshowCommand({"simulate", "--rounds", "2", "--wav", "/dev/stdout"}, "",
                                        ">" + ShellQuote(file.string()));
  EXPECT_EQ(result.status, 0) << result.err;
  // The file is opened anew by its name, so this sees the WAV that took the place of the one the
  // shell had opened. A WAV that cannot be read gives -1 and fails here too.
  EXPECT_GT(PlainWavSamples(file), 0);
}

TEST(SimulateOutputs, AFullDiskEndsTheRunAtItsFirstFailedWrite) {
  // Mounted just to learn whether mounting works here; each case below mounts a disk of its own.
  const SmallDisk probe;
  if (!probe.mounted()) {
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
  }
  struct Case {
    std::string name;
    std::vector<std::string> args;  // on the small disk
    std::size_t free;               // bytes left on it
    std::string said;
  };
  // For the WAV and the frames the trace goes to the folder above, off the small disk, so that it
  // can still record how the run ended. The free space differs so that the named output is the one
  // that runs out.
  const std::vector<Case> cases = {
      {"the WAV",
       {"--wav", "a.wav", "--trace", "../trace.jsonl"},
       1 << 20,
       "cannot write the WAV file"},
      {"the trace", {"--trace", "trace.jsonl"}, 8192, "cannot write the trace file"},
      {"the frames",
       {"--frames", "frames", "--trace", "../trace.jsonl"},
       16384,
       "cannot write the frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SmallDisk disk;
    ASSERT_TRUE(disk.mounted());
    // Written before the disk is filled, while there is still room for it.
    WriteFile(disk.path() / "a.wav", "an older file");
    disk.Fill(c.free);
    std::vector<std::string> args = {"simulate", "--rounds", "50"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = RunKeyshowCommand(args, "cd " + ShellQuote(disk.path().string()) + " &&");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("keyshow: " + c.said), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(": No space left on device\n"), std::string::npos) << result.err;

    // The older WAV stays as it was and nothing half written is left.
    EXPECT_EQ(ReadWhole(disk.path() / "a.wav"), "an older file");
    // The unfinished WAV has the extension .part, and a failed run has to remove it.
    for (const auto& entry : fs::directory_iterator(disk.path())) {
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
    // The trace is whole lines, and where it could be written to the end
    // it ends the run with status 1 right after the failure.
    const fs::path trace = c.name == "the trace" ? disk.path() / "trace.jsonl"
                                                 : disk.path().parent_path() / "trace.jsonl";
    const std::string text = ReadWhole(trace);
    ExpectWholeLines(text);
    // A trace that met the full disk itself has no room for an end line, so this part is for the
    // other two cases.
    if (c.name != "the trace") {
      EXPECT_NE(Lines(text).back().find(R"("ev":"end","code":1)"), std::string::npos);
      std::size_t rounds = 0;
      // Counts how often "round" stands in the trace, moving one character on after each find. Of
      // the 50 rounds asked for, fewer than 40 may appear.
      for (std::size_t at = text.find("\"round\""); at != std::string::npos;
           at = text.find("\"round\"", at + 1)) {
        ++rounds;
      }
      EXPECT_LT(rounds, 40U) << "the run stopped at the failure";
    }
    fs::remove(trace);
  }
}

// Starts keyshow with its output in `dir`, as a shell would start it.
pid_t Start(const std::vector<std::string>& args, const fs::path& dir) {
  // The program's path comes first, as its own argument zero. Unlike RunKeyshowCommand this does
  // not wait: the caller gets the pid to send signals to, and has to reap it with waitpid. The
  // files "out" and "err" appear in `dir` and so in any listing of it.
  std::vector<std::string> all = {KEYSHOW_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return testing::Spawn(all, {.out = dir / "out", .err = dir / "err"});
}

TEST(SimulateOutputs, ASignalEndsTheRunWithItsOutputsWholeUpToThatMoment) {
  struct Case {
    int signal;
    const char* name;
    int status;
  };
  // The expected status is 128 plus the signal's number: 128 + 2 = 130, 128 + 15 = 143 and 128 + 1
  // = 129.
  for (const Case c :
       {Case{SIGINT, "SIGINT", 130}, Case{SIGTERM, "SIGTERM", 143}, Case{SIGHUP, "SIGHUP", 129}}) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path trace = dir.path() / "trace.jsonl";
    const fs::path wav = dir.path() / "show.wav";
    const pid_t pid = Start({"simulate", "--rounds", "100000", "--trace", trace.string(), "--wav",
                             wav.string(), "--frames", (dir.path() / "frames").string()},
                            dir.path());
    ASSERT_GT(pid, 0);
    // Well into the run, which would last minutes.
    for (int i = 0; i < 2000 && (!fs::exists(trace) || fs::file_size(trace) < 200000); ++i) {
      // At most 2000 pauses of 5 ms, about 10 seconds; after that the signal is sent however short
      // the trace is.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, c.signal);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    // The program has to catch the signal, finish its outputs and exit by itself. The default
    // action would kill it, and WIFEXITED would be false.
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    EXPECT_EQ(ReadWhole(dir.path() / "err"),
              std::string("keyshow: the run was interrupted by ") + c.name + "\n");

    const std::string text = ReadWhole(trace);
    ExpectWholeLines(text);
    const std::string last = Lines(text).back();
    EXPECT_NE(last.find("\"ev\":\"end\",\"code\":" + std::to_string(c.status)), std::string::npos)
        << last;
    // The end line's time, turned into samples, must equal the WAV's length exactly, so sound and
    // trace stop at the same moment.
    EXPECT_EQ(PlainWavSamples(wav), Nearest(Number(last, "t")))
        << "the WAV's header holds the whole run up to the signal";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order. Sorted, the names can be compared as a whole
    // list, and a leftover temporary file of any name fails the test.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"err", "frames", "out", "show.wav", "trace.jsonl"}));
  }
}

TEST(SimulateOutputs, AFileSizeLimitIsAFailedWrite) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"the trace", {"--trace", "trace.jsonl"}, "the trace file 'trace.jsonl'"},
      {"the WAV", {"--wav", "a.wav", "--trace", "trace.jsonl"}, "the WAV file 'a.wav'"},
  };
  // Going past the limit raises SIGXFSZ, which kills a process by default. Status 1 with "File too
  // large" needs that signal out of the way, so that the write itself returns the error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    WriteFile(dir.path() / "a.wav", "an older file");
    std::vector<std::string> args = {"simulate", "--rounds", "50"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // 64 blocks of 512 bytes: more than the start of the trace, less than the WAV.
    const auto result =
        RunKeyshowCommand(args, "cd " + ShellQuote(dir.path().string()) + " && ulimit -f 64 &&");
    EXPECT_EQ(result.status, 1) << "a failed write, not the signal";
    EXPECT_EQ(result.err, "keyshow: cannot write " + c.said + ": File too large\n");
    // Holds in both cases: the first never names the WAV, and the second fails before the new one
    // can take its place.
    EXPECT_EQ(ReadWhole(dir.path() / "a.wav"), "an older file");
    const std::string text = ReadWhole(dir.path() / "trace.jsonl");
    ExpectWholeLines(text);
    // The trace stayed below its limit here, so it can record the failure. In the other case it is
    // the file that could not grow.
    if (c.name == "the WAV") {
      EXPECT_NE(Lines(text).back().find(R"("ev":"end","code":1)"), std::string::npos);
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
  }
}

// The trace of a run read line by line through a fifo with a small
// buffer, so that the run goes no further than a few lines ahead of what
// the test has read.
class PacedTrace {
 public:
  // Must be built before the run starts, so that the run finds a fifo under this name and does not
  // make a plain file there.
  explicit PacedTrace(const fs::path& path) {
    if (mkfifo(path.c_str(), 0600) == 0) {
      // Read and write: the run finds a reader, and the fifo never ends
      // early.
      fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
      fcntl(fd_, F_SETPIPE_SZ, 4096);
    }
  }
  // The destructor closes the descriptor, so a copy would close it a second time.
  PacedTrace(const PacedTrace&) = delete;
  PacedTrace& operator=(const PacedTrace&) = delete;
  ~PacedTrace() { close(fd_); }
  // Reads up to and including the first line that holds `text`, or the
  // end line; returns that line.
  std::string ReadUntil(const std::string& text) {
    for (;;) {
      // Lines already read are used up before more is fetched. What follows the returned line
      // stays in buffer_ for the next call, as one read may bring several lines.
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        // Stopping at the end line as well means that a text which never comes does not leave the
        // test waiting after the run is over.
        if (line.find(text) != std::string::npos ||
            line.find(R"("ev":"end")") != std::string::npos) {
          return line;
        }
        continue;
      }
      std::array<char, 4096> block{};
      const ssize_t got = read(fd_, block.data(), block.size());
      if (got <= 0) {
        // A failed read gives an empty line, in which the callers' searches find nothing.
        return {};
      }
      buffer_.append(block.data(), static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

TEST(SimulateOutputs, WhatHappensMidRunLeavesNoHiddenFileAndTheEndSaysHowItWent) {
  struct Case {
    std::string name;
    // Done to the running program or to the WAV's folder once the third round has been seen.
    std::function<void(pid_t, const fs::path& folder)> act;
    int status;  // or, for a signal that ends the process at once, -signal
    std::string said;
    bool wav_made;
  };
  const std::vector<Case> cases = {
      {"the WAV's name becomes a folder",
       [](pid_t, const fs::path& f) {
         // The file has to go before a folder can have its name. The finished WAV is then to take
         // the place of a folder, which fails, so the error comes at the end of the run.
         fs::remove(f / "show.wav");
         fs::create_directories(f / "show.wav" / "a folder");
       },
       1, "cannot write the WAV file", false},
      {"the folder is moved",
       [](pid_t, const fs::path& f) { fs::rename(f, f.parent_path() / "moved"); }, 0, "", true},
      {"SIGUSR1", [](pid_t pid, const fs::path&) { kill(pid, SIGUSR1); }, 128 + SIGUSR1,
       "the run was interrupted by SIGUSR1", true},
      {"SIGALRM", [](pid_t pid, const fs::path&) { kill(pid, SIGALRM); }, 128 + SIGALRM,
       "the run was interrupted by SIGALRM", true},
      {"a real-time signal", [](pid_t pid, const fs::path&) { kill(pid, SIGRTMIN + 2); },
       128 + SIGRTMIN + 2, "the run was interrupted by", true},
      {"SIGQUIT", [](pid_t pid, const fs::path&) { kill(pid, SIGQUIT); }, -SIGQUIT, "", false},
  };
  // No core file from SIGQUIT.
  const rlimit no_core{0, 0};
  // Limits are inherited, so setting it in the test covers the programs it starts.
  setrlimit(RLIMIT_CORE, &no_core);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path folder = dir.path() / "wavs";
    fs::create_directory(folder);
    WriteFile(folder / "show.wav", "an older file");
    // Nobody reads the fifo while the test does something else, so the run blocks once the small
    // buffer is full. That holds it in mid-run, with 8 rounds asked for, until the next ReadUntil.
    PacedTrace trace(dir.path() / "trace");
    const pid_t pid =
        Start({"simulate", "--rounds", "8", "--trace", (dir.path() / "trace").string(), "--wav",
               (folder / "show.wav").string()},
              dir.path());
    ASSERT_GT(pid, 0);
    // An end line or an empty one would also come back from ReadUntil; looking for "round" tells
    // them from the line wanted.
    ASSERT_NE(trace.ReadUntil(R"("ev":"round","n":3)").find("round"), std::string::npos);
    c.act(pid, folder);
    // Reading on lets the blocked run finish, so it has to come before waitpid. After SIGQUIT no
    // end line is to be expected, and since PacedTrace holds the fifo open for writing too, a read
    // would never see its end: hence no reading there.
    const std::string end = c.status >= 0 ? trace.ReadUntil(R"("ev":"end")") : "";
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    const std::string err = ReadWhole(dir.path() / "err");
    if (c.status >= 0) {
      ASSERT_TRUE(WIFEXITED(raw)) << err;
      EXPECT_EQ(WEXITSTATUS(raw), c.status) << err;
      EXPECT_NE(end.find(R"("code":)" + std::to_string(c.status)), std::string::npos) << end;
      // After the show's own ending texts, one line of the program's.
      std::vector<std::string> own;
      // The show prints texts of its own to standard error, so the program's messages are picked
      // out by their prefix.
      for (const std::string& line : Lines(err)) {
        if (line.rfind("keyshow: ", 0) == 0) {
          own.push_back(line);
        }
      }
      // Must stop the test on failure, because front() below needs an element.
      ASSERT_EQ(own.size(), c.said.empty() ? 0U : 1U) << err;
      if (!c.said.empty()) {
        // The message comes after the show's texts, as the very last line.
        EXPECT_EQ(Lines(err).back(), own.front());
        EXPECT_EQ(own.front().rfind("keyshow: " + c.said, 0), 0U) << err;
      }
    } else {
      EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == -c.status) << err;
    }
    // In the case that moves the folder, the old name is gone and the WAV is looked for under the
    // new one.
    const fs::path now = fs::exists(folder) ? folder : dir.path() / "moved";
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
    if (c.wav_made) {
      // The WAV must be complete even after its folder was renamed during the run, so its length
      // is held against the end line's time as for an undisturbed run.
      EXPECT_EQ(PlainWavSamples(now / "show.wav"), Nearest(Number(end, "t")));
    } else if (fs::is_regular_file(now / "show.wav")) {
      EXPECT_EQ(ReadWhole(now / "show.wav"), "an older file");
    }
  }
}

TEST(SimulateOutputs, FinishedOutputsReplaceOlderFilesWhole) {
  const TempDir dir;
  // A long run of x, so that a trace written over the old content without emptying it would leave
  // some of them behind.
  WriteFile(dir.path() / "trace.jsonl", std::string(100000, 'x'));
  WriteFile(dir.path() / "real.wav", "an older file");
  fs::create_symlink("real.wav", dir.path() / "show.wav");
  // A mode that a newly made file would hardly get by default, so finding it again at the end
  // shows that it was carried over to the replacement.
  fs::permissions(dir.path() / "real.wav", fs::perms(0640));
  const auto result = RunKeyshowCommand(
      {"simulate", "--rounds", "3", "--trace", "trace.jsonl", "--wav", "show.wav"},
      "cd " + ShellQuote(dir.path().string()) + " &&");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string text = ReadWhole(dir.path() / "trace.jsonl");
  ExpectWholeLines(text);
  EXPECT_EQ(text.find("xxxx"), std::string::npos) << "the older trace is emptied first";
  EXPECT_TRUE(fs::is_symlink(dir.path() / "show.wav")) << "the link stays, its file is replaced";
  // Read through the target's own name: the new sound has to be in real.wav, not in a new file
  // where the link was.
  EXPECT_EQ(PlainWavSamples(dir.path() / "real.wav"), Nearest(Number(Lines(text).back(), "t")));
  EXPECT_EQ(fs::status(dir.path() / "real.wav").permissions(), fs::perms(0640));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The program's own output was collected in another folder, so "out" and "err" are not in this
  // list, unlike after Start.
  EXPECT_EQ(names, (std::vector<std::string>{"real.wav", "show.wav", "trace.jsonl"}))
      << "nothing else is left behind";
}

}  // namespace
}  // namespace keyshow
