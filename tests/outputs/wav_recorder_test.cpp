/*
 * Records speaker output to a WAV file, reads it back with libsndfile and measures the samples.
 * The first test plays tones on the virtual machine and uses its logged speaker changes as the
 * timetable for the samples; the others call the recorder by hand for silence, zero length and a
 * path that cannot be opened. A recording goes through open, speaker changes, end and close in
 * that order, and is read only after the close.
 */
#include "outputs/wav_recorder.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "sound_analysis.hpp"

namespace keyshow {
namespace {

using testing::Peak;
using testing::RmsDbfs;
using testing::Samples;
using testing::Seconds;
using testing::Slice;

constexpr int kRamp = 24;  // 0.5 ms at 48000 Hz

// Turns machine time into the nearest sample number, so kUnitsPerSecond gives kSampleRate. Working
// in double keeps the fraction until llround.
std::int64_t Nearest(std::int64_t t) {
  return std::llround(static_cast<double>(t) * kSampleRate / static_cast<double>(kUnitsPerSecond));
}

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "keyshow-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name;
}

struct Wav {
  SF_INFO info{};
  Samples samples;
};

Wav ReadWav(const std::string& path) {
  Wav wav;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (file == nullptr) {
    return wav;
  }
  wav.samples.resize(static_cast<std::size_t>(wav.info.frames));
  // sf_read_short counts single values, not frames; the two agree because the recording is mono.
  EXPECT_EQ(sf_read_short(file, wav.samples.data(), wav.info.frames), wav.info.frames);
  sf_close(file);
  return wav;
}

// Stops at the first step that reaches t, which may land past it; later times are therefore taken
// from now().
void IdleUntil(testing::Rig& rig, std::int64_t t) {
  while (rig.machine.now() < t) {
    rig.machine.Idle(IdleFor::kClock);
  }
}

TEST(WavRecorder, RecordsTheSpeakerOfAShowOnTheVirtualMachine) {
  const std::string path = TempPath("show.wav");
  testing::Rig rig;
  WavRecorder recorder;
  std::string why;
  ASSERT_TRUE(recorder.Open(path, why)) << why;
  rig.machine.set_speaker_sink(&recorder);

  // Two tones back to back, the alarm's beeps and silent gaps, a pause, and
  // a short low tone whose ends can be read to the sample.
  IdleUntil(rig, Seconds(0.05));
  rig.services.PlayTone(600, 2.0F);
  rig.services.PlayTone(400, 2.0F);
  for (int i = 0; i < 4; ++i) {
    rig.services.PlayTone(i < 2 ? 2160 : 2500, 0.1F);
    // 32000 Hz lies above half the sample rate, 24000 Hz, so it must come out as silence.
    rig.services.PlayTone(32000, 0.1F);
  }
  rig.DrainTones();
  IdleUntil(rig, rig.machine.now() + Seconds(0.2));
  rig.services.PlayTone(37, 0.1F);
  rig.DrainTones();
  IdleUntil(rig, rig.machine.now() + Seconds(0.1));
  const std::int64_t end = rig.machine.now();
  rig.machine.EndRun(0);
  ASSERT_TRUE(recorder.Close(why)) << why;

  const Wav wav = ReadWav(path);
  EXPECT_EQ(wav.info.samplerate, 48000);
  EXPECT_EQ(wav.info.channels, 1);
  EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(static_cast<std::int64_t>(wav.samples.size()), Nearest(end)) << "the whole run";
  const Samples& out = wav.samples;

  // The speaker's changes, as the virtual machine made them.
  std::vector<std::pair<std::int64_t, int>> changes;
  for (const auto& [t, event] : rig.Of(EventKind::kSpeaker)) {
    changes.emplace_back(Nearest(t), static_cast<int>(event.a));
  }
  ASSERT_EQ(changes.size(), 13U);  // ten tones and a switch-off, the low tone and its own
  EXPECT_EQ(Peak(Slice(out, 0, changes[0].first)), 0) << "silence before the first tone";
  EXPECT_NE(out[static_cast<std::size_t>(changes[0].first)], 0) << "sample 0 is time 0";

  for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
    const auto [from, hz] = changes[i];
    const std::int64_t to = changes[i + 1].first;
    SCOPED_TRACE(::testing::Message() << hz << " Hz from sample " << from);
    // Trimming the gap by the synth's look-ahead keeps the edges of neighbouring tones out of the
    // reading. The 37 Hz tone skips both branches: at three periods it is checked by its ends
    // further down.
    if (hz == 0 || hz == 32000) {
      EXPECT_LT(
          RmsDbfs(Slice(out, from + 2 * SquareSynth::kLookahead, to - SquareSynth::kLookahead)),
          -60.0);
    } else if (hz != 37) {
      const Samples tone = Slice(out, from + kRamp, to);
      EXPECT_NEAR(testing::MeasureFrequency(tone, kSampleRate), hz, 0.01 * hz);
      EXPECT_GT(RmsDbfs(tone), -16.0);
    }
  }

  // 600 Hz and 400 Hz back to back: no gap where one gives way to the other.
  ASSERT_EQ(changes[1].second, 400);
  // Windows of 60 samples overlap by half, and each must reach 95 percent of the peak in the 600
  // samples around it. Half a period of 400 Hz is 48000 / 800 = 60 samples.
  for (std::int64_t at = changes[0].first + kRamp; at + 60 <= changes[2].first; at += 30) {
    ASSERT_GE(Peak(Slice(out, at, at + 60)), 0.95 * Peak(Slice(out, at - 300, at + 300)))
        << "a dip at " << at;
  }

  // The low tone lasts its three periods to the sample, then ramps down.
  const auto [low_on, low_hz] = changes[changes.size() - 2];
  const std::int64_t low_off = changes.back().first;
  ASSERT_EQ(low_hz, 37);
  ASSERT_EQ(changes.back().second, 0);
  EXPECT_EQ(Peak(Slice(out, low_on - 2000, low_on)), 0);
  EXPECT_NE(out[static_cast<std::size_t>(low_on)], 0);
  // The ramp starts at low_off, so with kRamp at 24 sample low_off + 22 still sounds and low_off +
  // 23 is the first zero.
  EXPECT_NE(out[static_cast<std::size_t>(low_off + kRamp - 2)], 0);
  EXPECT_EQ(Peak(Slice(out, low_off + kRamp - 1, Nearest(end))), 0);
  // Three periods of 2048 time units, turned into samples. Each end was rounded by up to half a
  // sample, hence the tolerance of one.
  EXPECT_LT(std::abs(static_cast<double>(low_off - low_on) -
                     3.0 * 2048 * kSampleRate / static_cast<double>(kUnitsPerSecond)),
            1.0);
  std::filesystem::remove(path);
}

TEST(WavRecorder, ARunWithoutSoundIsSilenceOfItsLength) {
  const std::string path = TempPath("quiet.wav");
  WavRecorder recorder;
  std::string why;
  ASSERT_TRUE(recorder.Open(path, why)) << why;
  recorder.OnEnd(Seconds(2.5));
  recorder.OnSpeaker(Seconds(3.0), 600);  // after the end: ignored
  EXPECT_TRUE(recorder.Close(why)) << why;
  const Wav wav = ReadWav(path);
  // 2.5 s at 48000 Hz; the tone at 3.0 s adds neither length nor sound.
  EXPECT_EQ(wav.samples.size(), 120000U);
  EXPECT_EQ(Peak(wav.samples), 0);
  std::filesystem::remove(path);
}

TEST(WavRecorder, ARunStoppedAtItsStartIsAPlainEmptyWav) {
  const std::string path = TempPath("empty.wav");
  WavRecorder recorder;
  std::string why;
  ASSERT_TRUE(recorder.Open(path, why)) << why;
  recorder.OnEnd(0);
  ASSERT_TRUE(recorder.Close(why)) << why;
  const Wav wav = ReadWav(path);
  EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.samples.size(), 0U);
  // The format chunk is plain PCM (format 1), not the extensible form.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::vector<unsigned char> header(64);
  // Cut to the bytes actually read, so at() throws on a short file instead of returning leftover
  // zeros.
  header.resize(std::fread(header.data(), 1, header.size(), file));
  (void)std::fclose(file);
  const std::string text(header.begin(), header.end());
  const std::size_t fmt = text.find("fmt ");
  ASSERT_NE(fmt, std::string::npos);
  // After the four-letter id come a four-byte size and a two-byte format tag, low bytes first, so
  // format 1 reads as 1, 0.
  EXPECT_EQ(header.at(fmt + 4), 16) << "a 16-byte format chunk";
  EXPECT_EQ(header.at(fmt + 8), 1);
  EXPECT_EQ(header.at(fmt + 9), 0);
  std::filesystem::remove(path);
}

TEST(WavRecorder, RefusesAFileThatCannotBeWritten) {
  WavRecorder recorder;
  std::string why;
  // The parent folder does not exist, so the file cannot be created.
  EXPECT_FALSE(recorder.Open("/nonexistent-folder/show.wav", why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(recorder.is_open());
  recorder.OnSpeaker(0, 600);  // a sink that is not open takes nothing
  recorder.OnEnd(Seconds(1.0));
}

}  // namespace
}  // namespace keyshow
