// keyshow simulate --wav as a user types it: the show's sound over the
// whole run, and a file that cannot be written.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "run_command.hpp"
#include "sound_analysis.hpp"

namespace keyshow {
namespace {

using testing::RunKeyshowCommand;
using testing::Samples;
using testing::Slice;

std::int64_t Nearest(std::int64_t t) {
  return std::llround(static_cast<double>(t) * 48000.0 / 1193182.0);
}

// The number after "name": in a trace line, or -1.
long long Field(const std::string& line, const std::string& name) {
  const std::size_t at = line.find("\"" + name + "\":");
  return at == std::string::npos ? -1 : std::stoll(line.substr(at + name.size() + 3));
}

TEST(SimulateWav, WritesTheShowsSoundOverTheWholeRun) {
  const testing::TempDir dir;
  const std::string wav_path = (dir.path() / "show.wav").string();
  const std::string trace_path = (dir.path() / "trace.jsonl").string();
  const auto result =
      RunKeyshowCommand({"simulate", "--rounds", "10", "--wav", wav_path, "--trace", trace_path});
  ASSERT_EQ(result.status, 0) << result.err;

  // The speaker's changes and the end, from the trace.
  std::vector<std::pair<std::int64_t, int>> changes;
  std::int64_t end = -1;
  std::istringstream trace(testing::ReadWhole(trace_path));
  for (std::string line; std::getline(trace, line);) {
    if (line.find("\"ev\":\"speaker\"") != std::string::npos) {
      changes.emplace_back(Nearest(Field(line, "t")), static_cast<int>(Field(line, "hz")));
    } else if (line.find("\"ev\":\"end\"") != std::string::npos) {
      end = Field(line, "t");
    }
  }
  ASSERT_GT(changes.size(), 10U) << "ten rounds of the show sound some tones";
  ASSERT_GT(end, 0);

  SF_INFO info{};
  SNDFILE* file = sf_open(wav_path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  Samples out(static_cast<std::size_t>(info.frames));
  EXPECT_EQ(sf_read_short(file, out.data(), info.frames), info.frames);
  sf_close(file);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.frames, Nearest(end));

  // Every tone is heard where the trace has it, every gap is silent.
  constexpr int kSettle = 48;  // the ramp and the band-limiting kernel's reach
  EXPECT_EQ(testing::Peak(Slice(out, 0, changes.front().first)), 0);
  changes.emplace_back(Nearest(end), 0);
  for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
    const auto [from, hz] = changes[i];
    const Samples stretch = Slice(out, from + kSettle, changes[i + 1].first - kSettle / 2);
    if (stretch.empty()) {
      continue;
    }
    SCOPED_TRACE(::testing::Message() << hz << " Hz at sample " << from);
    if (hz == 0 || hz >= 20000) {
      EXPECT_LT(testing::RmsDbfs(stretch), -60.0);
    } else {
      EXPECT_GT(testing::RmsDbfs(stretch), -16.0);
      EXPECT_LE(testing::PeakDbfs(stretch), -11.5);
    }
  }
}

TEST(SimulateWav, AFileThatCannotBeWrittenStopsTheRunBeforeItStarts) {
  const auto result =
      RunKeyshowCommand({"simulate", "--rounds", "1", "--wav", "/nonexistent-folder/show.wav"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(
      result.err.rfind("keyshow: cannot write the WAV file '/nonexistent-folder/show.wav': ", 0),
      0U)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "one line, no run";
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace keyshow
