// A run's outputs checked before anything is made: two outputs that reach
// one file, or a file among the frames, however the paths spell it; nothing
// changed until they are opened; and what opening and finishing do.
#include "outputs/run_outputs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files.hpp"

namespace keyshow {
namespace {

namespace fs = std::filesystem;
using testing::Listing;
using testing::ReadWhole;
using testing::TempDir;
using testing::WriteFile;

// Runs with the test's folder as the working folder, as a user's relative
// paths name files there.
class InFolder {
 public:
  // The working folder belongs to the whole process, so objects of this class must be nested, not
  // interleaved. The members are made first, so before_ holds the old folder by the time the body
  // moves into the new one. The destructor's body moves back before dir_ is destroyed, so the
  // folder is no longer the working folder at that point.
  InFolder() : before_(fs::current_path()) { fs::current_path(dir_.path()); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  ~InFolder() { fs::current_path(before_); }
  [[nodiscard]] const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  fs::path before_;
};

TEST(RunOutputs, OneFileOrAFrameReachedTwoWaysIsRefusedAndNothingElse) {
  struct Case {
    std::string name;
    OutputPaths paths;
    std::string said;  // in the message; "" when the outputs are accepted
  };
  // The refused cases need paths resolved, not compared as text. "folder/../same" and "same" do
  // not exist yet, so there are no files to compare and the folders they would be made in must
  // decide; "old.jsonl" and "link.jsonl" do exist and lead to one file. The accepted cases guard
  // against refusing too much: a frame's name counts only inside the frames' folder, and equal
  // names in different folders are different files.
  const std::vector<Case> cases = {
      {"a trace among the frames, their folder spelled another way",
       {.trace = "folder/./frame-0001.png", .frames = "./folder/"},
       "--trace names a file among the frames: the trace file 'folder/./frame-0001.png'"},
      {"a WAV among the frames through '..'",
       {.frames = "folder", .wav = "folder/../folder/frame-0002.png"},
       "--wav names a file among the frames"},
      {"a trace among the frames through a link to their folder",
       {.trace = "link-to-folder/frame-0003.png", .frames = "folder"},
       "--trace names a file among the frames"},
      {"one new name through a folder and back",
       {.trace = "folder/../same", .wav = "same"},
       "--trace and --wav name the same file: the trace file 'folder/../same' and the WAV file "
       "'same'"},
      {"a WAV through a link to the trace's file",
       {.trace = "old.jsonl", .wav = "link.jsonl"},
       "--trace and --wav name the same file"},
      {"frame names outside the frames' folder",
       {.trace = "frame-0001.png", .frames = "folder"},
       ""},
      {"a frame name in a folder beside the frames'",
       {.trace = "other/frame-0001.png", .frames = "folder", .wav = "other/frame-0002.png"},
       ""},
      {"names alike in two folders", {.trace = "folder/same", .wav = "other/same"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so every case starts from the same files and links.
    const InFolder dir;
    WriteFile("old.jsonl", "{\"old\":1}\n");
    fs::create_symlink("old.jsonl", "link.jsonl");
    fs::create_directory("folder");
    fs::create_directory("other");
    fs::create_directory_symlink("folder", "link-to-folder");
    const auto before = Listing(dir.path());

    RunOutputs outputs(c.paths);
    const std::optional<OutputProblem> problem = outputs.Check();
    if (c.said.empty()) {
      // The message is evaluated only when the expectation fails, which is when there is a problem
      // to read it from.
      EXPECT_FALSE(problem) << problem->message;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_NE(problem->message.find(c.said), std::string::npos) << problem->message;
      EXPECT_FALSE(problem->output_failed) << "the command line's problem";
    }
    EXPECT_EQ(Listing(dir.path()), before) << "checking changes nothing";
  }
}

TEST(RunOutputs, NothingChangesBeforeOpeningAndAFailedRunKeepsTheOlderFiles) {
  const InFolder dir;
  WriteFile("trace.jsonl", "an older trace\n");
  WriteFile("show.wav", "an older sound");
  const auto before = Listing(dir.path());
  {
    // The inner block destroys the outputs before the folder is listed, so the listing also shows
    // what their destructor leaves behind.
    RunOutputs outputs({.trace = "trace.jsonl", .frames = "new/frames", .wav = "show.wav"});
    // Check reports success by an empty optional, Open and Finish by an empty string.
    ASSERT_FALSE(outputs.Check());
    EXPECT_EQ(Listing(dir.path()), before);

    ASSERT_EQ(outputs.Open(), "");
    // Of the two older files, the WAV alone outlives a failed run: the trace's old text is gone as
    // soon as Open returns.
    EXPECT_EQ(ReadWhole("trace.jsonl"), "") << "emptied when opened";
    EXPECT_TRUE(fs::is_directory("new/frames"));
    EXPECT_EQ(ReadWhole("show.wav"), "an older sound") << "replaced only when finished";
    // Dropping the sound of a failed run is not itself an error, so the message is empty.
    EXPECT_EQ(outputs.Finish(/*run_failed=*/true), "");
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives entries in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new", "show.wav", "trace.jsonl"}))
      << "no unfinished WAV is left beside the older one";
  EXPECT_EQ(ReadWhole("show.wav"), "an older sound");
}

TEST(RunOutputs, AFinishedWavReplacesTheFileItsLinkNames) {
  const InFolder dir;
  fs::create_directory("sounds");
  WriteFile("sounds/real.wav", "an older sound");
  fs::create_symlink("sounds/real.wav", "show.wav");
  RunOutputs outputs({.wav = "show.wav"});
  ASSERT_FALSE(outputs.Check());
  ASSERT_EQ(outputs.Open(), "");
  EXPECT_EQ(outputs.Finish(/*run_failed=*/false), "");
  // Renaming a finished file onto "show.wav" itself would put a plain file in the link's place and
  // leave sounds/real.wav as it was. This check and the next together show that the link stayed
  // and its target was replaced.
  EXPECT_TRUE(fs::is_symlink("show.wav"));
  EXPECT_EQ(ReadWhole("sounds/real.wav").substr(0, 4), "RIFF");
}

TEST(RunOutputs, ATraceToAPipeWithNoReaderIsRefusedWithoutWaitingForOne) {
  const InFolder dir;
  // Opening a pipe for writing normally blocks until a reader opens it, which would hang the test
  // here. A non-blocking open fails at once with ENXIO, whose text on Linux ends the message
  // expected below. The refusal already comes from Check, before Open is called.
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  RunOutputs outputs({.trace = "pipe"});
  const std::optional<OutputProblem> problem = outputs.Check();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->message, "cannot write the trace file 'pipe': No such device or address");
}

}  // namespace
}  // namespace keyshow
