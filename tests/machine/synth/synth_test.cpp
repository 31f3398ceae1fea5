#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "machine/synth/square_synth.hpp"
#include "sound_analysis.hpp"

namespace keyshow {
namespace {

using testing::LargestJump;
using testing::MeasureFrequency;
using testing::Peak;
using testing::Samples;
using testing::Slice;

constexpr std::int64_t kUnits = 1193182;  // time units per second
constexpr std::int64_t kPeriod = 2048;    // the tone player's period
constexpr int kRamp = 24;                 // 0.5 ms at 48000 Hz

// The sample nearest to time t, worked out apart from the synthesizer.
std::int64_t Nearest(std::int64_t t) {
  return std::llround(static_cast<double>(t) * kSampleRate / static_cast<double>(kUnits));
}

// The frequency the PC's speaker timer gives for hz.
int PcDivisor(int hz) { return 1193180 / hz; }  // whole, as the timer takes it
double PcFrequency(int hz) { return static_cast<double>(kUnits) / PcDivisor(hz); }

float Amplitude() { return SquareSynth().amplitude(); }

// Hands all changes over first, then renders count samples in blocks.
Samples Render(const std::vector<SpeakerChange>& changes, std::int64_t count,
               std::size_t block = 480) {
  SquareSynth synth;
  for (const SpeakerChange& change : changes) {
    EXPECT_TRUE(synth.Submit(change));
  }
  Samples out(static_cast<std::size_t>(count));
  for (std::size_t done = 0; done < out.size(); done += block) {
    synth.Render(out.data() + done, std::min(block, out.size() - done));
  }
  EXPECT_EQ(synth.rendered(), count);
  return out;
}

// A sequence of tones back to back from time `start`, as (hz, periods).
std::vector<SpeakerChange> Tones(std::int64_t start, const std::vector<std::pair<int, int>>& tones,
                                 bool then_off = true) {
  std::vector<SpeakerChange> changes;
  std::int64_t t = start;
  for (const auto& [hz, periods] : tones) {
    changes.push_back({.t = t, .hz = hz});
    t += periods * kPeriod;
  }
  if (then_off) {
    changes.push_back({.t = t, .hz = 0});
  }
  return changes;
}

TEST(SquareSynth, SteadyTonesHaveThePcPitchAndPeakAtMinus12Dbfs) {
  for (const int hz : {37, 400, 600, 1000, 1500, 2160, 2500, 5000}) {
    SCOPED_TRACE(hz);
    const Samples out = Render({{.t = 0, .hz = hz}}, 60000);
    const Samples steady = Slice(out, 4800, 52800);
    const double measured = MeasureFrequency(steady, kSampleRate);
    EXPECT_NEAR(measured, hz, 0.01 * hz);
    EXPECT_NEAR(measured, PcFrequency(hz), 1e-5 * hz) << "the period is 1193180 / hz, whole";
    EXPECT_NEAR(testing::PeakDbfs(steady), -12.0, 0.3);
  }
}

TEST(SquareSynth, ChangesLandOnTheNearestSample) {
  // Low tones, so that neither end of a tone is near an edge of the wave
  // and the ramps can be read sample by sample.
  struct Case {
    std::int64_t start;
    int periods;
    int hz;
  };
  const Case cases[] = {
      {0, 3, 37},       {13, 16, 39},       {12345, 33, 37},
      {596591, 66, 37}, {3579553, 148, 37}, {2387001, 198, 37},
  };
  const double amplitude = Amplitude();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " + " << c.periods << " periods");
    const std::int64_t end = c.start + c.periods * kPeriod;
    const std::int64_t first = Nearest(c.start);
    const std::int64_t stop = Nearest(end);
    const auto period = static_cast<double>(PcDivisor(c.hz));
    const double units_per_sample = static_cast<double>(kUnits) / kSampleRate;
    const double phase = std::fmod(static_cast<double>(stop - first) * units_per_sample, period);
    const double from_edge =
        std::min({phase, std::abs(phase - period / 2.0), period - phase}) / units_per_sample;
    ASSERT_GT(from_edge, 2 * SquareSynth::kLookahead) << "a case whose ends are near an edge";

    const Samples out = Render({{.t = c.start, .hz = c.hz}, {.t = end, .hz = 0}}, stop + 500);
    std::int64_t first_sound = -1;
    std::int64_t last_sound = -1;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i] != 0) {
        last_sound = static_cast<std::int64_t>(i);
        if (first_sound < 0) {
          first_sound = last_sound;
        }
      }
    }
    EXPECT_EQ(first_sound, first);
    EXPECT_EQ(out[static_cast<std::size_t>(first)], std::lrint(amplitude / kRamp))
        << "the first step of the ramp";
    EXPECT_EQ(std::abs(out[static_cast<std::size_t>(stop) - 1]), std::lrint(amplitude))
        << "full level up to the stop";
    EXPECT_EQ(last_sound, stop + kRamp - 2) << "the ramp down starts on the stop's sample";
    const double exact = static_cast<double>(c.periods * kPeriod) * kSampleRate / kUnits;
    EXPECT_LT(std::abs(static_cast<double>(stop - first) - exact), 1.0);
  }
}

TEST(SquareSynth, BackToBackTonesLeaveNoGap) {
  const double amplitude = Amplitude();
  {
    // Two short low tones stay within the high half of the wave: every
    // sample between the end of the first ramp and the stop is full level.
    const std::int64_t start = 1000;
    const Samples out = Render(Tones(start, {{37, 3}, {41, 3}}), 1000);
    const std::int64_t first = Nearest(start);
    const std::int64_t stop = Nearest(start + 6 * kPeriod);
    for (std::int64_t i = first + kRamp - 1; i < stop; ++i) {
      ASSERT_EQ(out[static_cast<std::size_t>(i)], std::lrint(amplitude)) << "sample " << i;
    }
  }
  {
    // Two heard tones: full level through the change, each at its pitch.
    const Samples out = Render(Tones(0, {{600, 33}, {400, 33}}), 8000);
    const std::int64_t change = Nearest(33 * kPeriod);
    const std::int64_t stop = Nearest(66 * kPeriod);
    for (std::int64_t from = kRamp; from + 60 <= stop; from += 30) {
      ASSERT_GE(Peak(Slice(out, from, from + 60)), 0.95 * amplitude) << "a dip at " << from;
    }
    EXPECT_NEAR(MeasureFrequency(Slice(out, 0, change), kSampleRate), 600, 6);
    EXPECT_NEAR(MeasureFrequency(Slice(out, change, stop), kSampleRate), 400, 4);
  }
}

TEST(SquareSynth, StartsStopsAndChangesOfPitchDoNotClick) {
  for (const int hz : {400, 2160}) {
    SCOPED_TRACE(hz);
    const Samples out = Render(Tones(0, {{hz, 66}}), 8000);
    const std::int64_t stop = Nearest(66 * kPeriod);
    const Samples steady = Slice(out, 1000, 5000);
    const int steady_jump = LargestJump(steady);
    EXPECT_LE(LargestJump(Slice(out, 0, 96)), 1.02 * steady_jump);
    EXPECT_LE(LargestJump(Slice(out, stop - 48, stop + 96)), 1.02 * steady_jump);
    // The ramps: a start rises over 0.5 ms, a stop falls silent within it
    // (and the band-limiting kernel's short tail).
    EXPECT_LE(Peak(Slice(out, 0, 5)), 0.3 * Peak(steady));
    EXPECT_GE(Peak(Slice(out, 30, 90)), 0.95 * Peak(steady));
    EXPECT_LE(Peak(Slice(out, stop + kRamp, stop + 96)), 0.02 * Peak(steady));
    EXPECT_EQ(Peak(Slice(out, stop + kRamp + SquareSynth::kLookahead, 8000)), 0);
  }
  // A change of pitch goes on with the wave where it was, also when it
  // comes in the middle of the wave's low half (1000 Hz after 8 periods).
  struct Change {
    int from_hz;
    int periods;
    int to_hz;
  };
  for (const Change c : {Change{2000, 33, 1800}, Change{1000, 8, 500}, Change{600, 16, 640}}) {
    SCOPED_TRACE(::testing::Message() << c.from_hz << " to " << c.to_hz);
    const Samples out = Render(Tones(0, {{c.from_hz, c.periods}, {c.to_hz, 66}}, false), 10000);
    const std::int64_t change = Nearest(c.periods * kPeriod);
    const int steady_jump = std::max(LargestJump(Slice(out, kRamp, change - 48)),
                                     LargestJump(Slice(out, change + 48, 10000)));
    EXPECT_LE(LargestJump(Slice(out, change - 48, change + 48)), 1.02 * steady_jump);
  }
}

TEST(SquareSynth, TonesAboveHearingAndSwitchedOffStretchesAreSilent) {
  for (const int hz : {20000, 25000, 32000, 32767}) {
    EXPECT_EQ(Peak(Render({{.t = 0, .hz = hz}}, 4800)), 0) << hz;
  }
  EXPECT_GT(Peak(Render({{.t = 0, .hz = 19999}}, 4800)), 0) << "just below the limit sounds";

  // The alarm: 0.1-tick beeps with 0.1-tick gaps of 32000 Hz, then silence.
  std::vector<std::pair<int, int>> alarm;
  for (int i = 0; i < 20; ++i) {
    alarm.emplace_back(i < 10 ? 2160 : 2500, 3);
    alarm.emplace_back(32000, 3);
  }
  const Samples out = Render(Tones(100, alarm), Nearest(100 + 120 * kPeriod) + 4800);
  for (std::int64_t i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const std::int64_t beep = Nearest(100 + 6 * i * kPeriod);
    const std::int64_t gap = Nearest(100 + (6 * i + 3) * kPeriod);
    const std::int64_t next = Nearest(100 + (6 * i + 6) * kPeriod);
    EXPECT_GT(testing::RmsDbfs(Slice(out, beep + kRamp, gap)), -16.0);
    EXPECT_LT(testing::RmsDbfs(
                  Slice(out, gap + 2 * SquareSynth::kLookahead, next - SquareSynth::kLookahead)),
              -60.0);
  }
  const std::int64_t off = Nearest(100 + 120 * kPeriod);
  EXPECT_LT(testing::RmsDbfs(Slice(out, off + 2 * SquareSynth::kLookahead, off + 4800)), -60.0);
}

// A plain square wave, as a check that the measure below sees aliasing.
std::vector<double> NaiveSquare(double hz, std::size_t count) {
  std::vector<double> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = std::fmod(static_cast<double>(i) * hz / kSampleRate, 1.0) < 0.5 ? 1.0 : -1.0;
  }
  return out;
}

TEST(SquareSynth, HighBeepsHaveNoAliases) {
  for (const int hz : {2160, 2500}) {
    SCOPED_TRACE(hz);
    const Samples out = Render({{.t = 0, .hz = hz}}, 19200);
    const Samples window = Slice(out, 4800, 9600);
    const std::vector<double> x(window.begin(), window.end());
    const double worst = testing::WorstNonHarmonicDb(x, PcFrequency(hz), kSampleRate);
    EXPECT_LT(worst, -40.0) << "strongest peak that is not a harmonic: " << worst << " dB";
    EXPECT_GT(testing::WorstNonHarmonicDb(NaiveSquare(PcFrequency(hz), 4800), PcFrequency(hz),
                                          kSampleRate),
              -40.0)
        << "a plain square wave aliases";
  }
}

TEST(SquareSynth, TakesLateChangesAtOnceAndKeepsFarOnes) {
  SquareSynth synth;
  Samples out(48000);
  synth.Render(out.data(), 1000);
  ASSERT_TRUE(synth.Submit({.t = 0, .hz = 600}));  // long past
  synth.Render(out.data(), 100);
  EXPECT_EQ(Peak(Slice(out, 0, SquareSynth::kLookahead)), 0);
  EXPECT_GT(out[SquareSynth::kLookahead], 0) << "sounds as soon as the synthesizer can";

  ASSERT_TRUE(synth.Submit({.t = 1100 * kUnits / kSampleRate, .hz = 0}));
  const std::int64_t later = 60 * kUnits + 777;
  ASSERT_TRUE(synth.Submit({.t = later, .hz = 400}));
  std::int64_t onset = -1;
  while (synth.rendered() < Nearest(later) + 1000) {
    const std::int64_t at = synth.rendered();
    synth.Render(out.data(), out.size());
    for (std::size_t i = 0; i < out.size() && onset < 0; ++i) {
      const std::int64_t sample = at + static_cast<std::int64_t>(i);
      if (sample > 2000 && out[i] != 0) {  // after the first tone has died away
        onset = sample;
      }
    }
  }
  EXPECT_EQ(onset, Nearest(later));

  EXPECT_EQ(synth.SampleAt(-5), 0);
  EXPECT_GT(synth.SampleAt(std::numeric_limits<std::int64_t>::max()), 0) << "no overflow";
}

TEST(SquareSynth, SoundsTheSameInAnyBlockSize) {
  std::vector<std::pair<int, int>> tones;
  for (int hz = 2000; hz >= 800; hz -= 200) {
    tones.emplace_back(hz, 33);
  }
  tones.emplace_back(2160, 3);
  tones.emplace_back(32000, 3);
  tones.emplace_back(2500, 3);
  std::vector<SpeakerChange> changes = Tones(5, tones);
  const std::vector<SpeakerChange> more = Tones(changes.back().t + 5000, {{600, 16}, {400, 16}});
  changes.insert(changes.end(), more.begin(), more.end());
  const std::int64_t count = Nearest(changes.back().t) + 500;
  const Samples whole = Render(changes, count, static_cast<std::size_t>(count));
  for (const std::size_t block : {1, 7, 480, 4096}) {
    EXPECT_EQ(Render(changes, count, block), whole) << block;
  }
}

TEST(SpeakerChangeRing, HoldsItsCapacityInOrderAcrossTheWrap) {
  SpeakerChangeRing ring;
  EXPECT_EQ(ring.Peek(), nullptr);
  ring.Drop();  // nothing to drop: no harm
  std::int64_t pushed = 0;
  std::int64_t taken = 0;
  for (int round = 0; round < 3; ++round) {
    while (ring.Push({.t = pushed, .hz = 1})) {
      ++pushed;
    }
    EXPECT_EQ(pushed - taken, static_cast<std::int64_t>(SpeakerChangeRing::kCapacity));
    for (int i = 0; i < 700; ++i) {
      const SpeakerChange* change = ring.Peek();
      ASSERT_NE(change, nullptr);
      ASSERT_EQ(change->t, taken);
      ring.Drop();
      ++taken;
    }
  }
  while (const SpeakerChange* change = ring.Peek()) {
    ASSERT_EQ(change->t, taken++);
    ring.Drop();
  }
  EXPECT_EQ(taken, pushed);
}

TEST(SquareSynth, OneThreadSubmitsWhileAnotherRenders) {
  // Short tones of changing pitch with silent gaps: many more changes than
  // the ring holds.
  std::vector<SpeakerChange> changes;
  std::int64_t t = 0;
  for (int i = 0; i < 3000; ++i) {
    const int hz = i % 3 == 2 ? (i % 2 == 0 ? 32000 : 0) : 300 + (i * 37) % 2500;
    changes.push_back({.t = t, .hz = hz});
    t += 3 * kPeriod;
  }
  changes.push_back({.t = t, .hz = 0});
  const std::int64_t count = Nearest(t) + 100;

  // On one thread, as the WAV recorder does it: render up to each change's
  // reach, then hand it over.
  Samples expected(static_cast<std::size_t>(count));
  {
    SquareSynth synth;
    for (const SpeakerChange& change : changes) {
      const std::int64_t upto = synth.SampleAt(change.t) - SquareSynth::kLookahead;
      if (upto > synth.rendered()) {
        synth.Render(expected.data() + synth.rendered(),
                     static_cast<std::size_t>(upto - synth.rendered()));
      }
      ASSERT_TRUE(synth.Submit(change));
    }
    synth.Render(expected.data() + synth.rendered(),
                 static_cast<std::size_t>(count - synth.rendered()));
  }

  // On two: the consumer renders only as far as the producer has handed
  // changes over, so the sound must come out the same.
  SquareSynth synth;
  Samples out(static_cast<std::size_t>(count));
  std::atomic<std::int64_t> handed_up_to{0};
  std::thread consumer([&] {
    while (synth.rendered() < count) {
      const std::int64_t limit = std::min(count, handed_up_to.load(std::memory_order_acquire));
      const std::int64_t at = synth.rendered();
      if (limit <= at) {
        std::this_thread::yield();
        continue;
      }
      synth.Render(out.data() + at,
                   static_cast<std::size_t>(std::min<std::int64_t>(limit - at, 256)));
    }
  });
  for (std::size_t i = 0; i < changes.size(); ++i) {
    while (!synth.Submit(changes[i])) {
      std::this_thread::yield();
    }
    const std::int64_t next = i + 1 < changes.size() ? synth.SampleAt(changes[i + 1].t) : count;
    handed_up_to.store(next - SquareSynth::kLookahead, std::memory_order_release);
  }
  handed_up_to.store(count, std::memory_order_release);
  consumer.join();
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace keyshow
