// Placing the show's speaker changes on the sound's time line, with the
// callbacks of a sound server that starts late, takes more ahead while its
// latency settles, and comes at an uneven pace.
#include "machine/synth/sound_time_line.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace keyshow {
namespace {

// Units of 1/1193182 s: one 512-frame buffer at 48000 Hz, and a millisecond.
constexpr std::int64_t kBuffer = 12727;
constexpr std::int64_t kMs = 1193;
constexpr std::int64_t kLookahead = 597;  // 24 samples

struct Change {
  std::int64_t t;
  int hz;
};

// Scene 3's opening: 20 beeps of 5.15 ms with rests as long, then off.
std::vector<Change> Beeps(std::int64_t from) {
  constexpr std::int64_t kBeep = 6145;
  std::vector<Change> changes;
  for (std::int64_t i = 0; i < 20; ++i) {
    changes.push_back({from + (2 * i) * kBeep, 1000});
    changes.push_back({from + (2 * i + 1) * kBeep, 0});
  }
  return changes;
}

// Runs callbacks at the given show times, each taking up the changes made
// by then and rendering one buffer ahead of the last, or `jump` buffers at
// once where the server takes more ahead. Returns where each change went.
std::vector<std::int64_t> Play(const std::vector<Change>& changes,
                               const std::vector<std::int64_t>& callbacks,
                               const std::vector<int>& buffers_each, std::int64_t head = 0) {
  SoundTimeLine line(kBuffer);
  line.Restart();
  std::vector<std::int64_t> placed;
  std::size_t next = 0;
  for (std::size_t i = 0; i < callbacks.size(); ++i) {
    const int buffers = i < buffers_each.size() ? buffers_each[i] : 1;
    for (int b = 0; b < buffers; ++b) {
      line.BeginBuffer(callbacks[i], head, kBuffer, head + kLookahead);
      while (next < changes.size() && changes[next].t <= callbacks[i]) {
        const std::int64_t at = line.Place(changes[next].t, changes[next].hz);
        EXPECT_GE(at, head + kLookahead) << "change " << next << " placed where it cannot play";
        placed.push_back(at);
        ++next;
      }
      head += kBuffer;
    }
  }
  EXPECT_EQ(next, changes.size());
  return placed;
}

std::vector<std::int64_t> Steady(std::int64_t first, int count) {
  std::vector<std::int64_t> times;
  times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    times.push_back(first + i * kBuffer);
  }
  return times;
}

void ExpectSpacingKept(const std::vector<Change>& changes,
                       const std::vector<std::int64_t>& placed) {
  ASSERT_EQ(placed.size(), changes.size());
  for (std::size_t i = 1; i < placed.size(); ++i) {
    EXPECT_EQ(placed[i] - placed[0], changes[i].t - changes[0].t) << "change " << i;
  }
}

TEST(SoundTimeLineTest, ALateFirstCallbackDelaysTheBeepsButKeepsTheirSpacing) {
  // Opened again at show time 0 with the beeps starting at once; the first
  // callback comes 60 ms late, the next ones in a burst of three buffers.
  const std::vector<Change> changes = Beeps(kMs);
  std::vector<std::int64_t> callbacks = Steady(60 * kMs, 60);
  const std::vector<std::int64_t> placed = Play(changes, callbacks, {1, 3});
  ExpectSpacingKept(changes, placed);
}

TEST(SoundTimeLineTest, AServerTakingMoreAheadDelaysTheRestAsAWholeOnlyWhenAChangeWouldBeLate) {
  // A tone of 100 ms and the beeps after it. While the tone sounds the
  // server takes two extra buffers at once: the tone's end would come too
  // late, so it and everything after it move later by the same amount.
  std::vector<Change> changes = {{0, 440}};
  for (const Change& beep : Beeps(100 * kMs)) {
    changes.push_back(beep);
  }
  std::vector<int> buffers(80, 1);
  buffers[4] = 4;
  const std::vector<std::int64_t> placed = Play(changes, Steady(kMs / 2, 80), buffers);
  const std::int64_t moved = placed[1] - placed[0] - 100 * kMs;
  EXPECT_GT(moved, 0) << "the tone's end could not be played where it belonged";
  EXPECT_LE(moved, 3 * kBuffer);
  for (std::size_t i = 2; i < placed.size(); ++i) {
    EXPECT_EQ(placed[i] - placed[1], changes[i].t - changes[1].t) << "change " << i;
  }
}

TEST(SoundTimeLineTest, RightAfterOpeningAServerTakingABufferMoreAtOnceDelaysNothing) {
  // The latency growing by a buffer just after the device opened, as
  // scene 3's beeps begin: every change keeps its spacing from the first.
  const std::vector<Change> changes = Beeps(0);
  std::vector<int> buffers(40, 1);
  buffers[3] = 2;
  ExpectSpacingKept(changes, Play(changes, Steady(kMs / 2, 40), buffers));
}

TEST(SoundTimeLineTest, CallbacksAtAnUnevenPaceDelayNothing) {
  // Each callback up to 4.5 ms early or late: within the lead, so every
  // change keeps its spacing from the first.
  std::vector<Change> changes = {{0, 440}, {100 * kMs, 0}};
  for (const Change& beep : Beeps(110 * kMs)) {
    changes.push_back(beep);
  }
  std::vector<std::int64_t> callbacks = Steady(5 * kMs, 80);
  const std::int64_t jitter[] = {45, -45, 0, 30, -45, 45, -10, 20};
  for (std::size_t i = 0; i < callbacks.size(); ++i) {
    callbacks[i] += jitter[i % 8] * kMs / 10;
  }
  ExpectSpacingKept(changes, Play(changes, callbacks, {}));
}

TEST(SoundTimeLineTest, AStretchEndsOnceItsSilenceIsPlayedAndTheNextFollowsThePace) {
  // Two tones a second apart: the second begins a stretch of its own,
  // placed after the pace the callbacks show then, not the first's.
  SoundTimeLine line(kBuffer);
  line.Restart();
  line.BeginBuffer(0, 0, kBuffer, kLookahead);
  const std::int64_t on = line.Place(0, 440);
  EXPECT_EQ(on, 3 * kBuffer) << "one lead more while the device has just opened";
  EXPECT_EQ(line.Place(0, 0), on);
  // Much later, with the device's sound 5 ms further behind the show.
  const std::int64_t now = 2000 * kMs;
  const std::int64_t head = now - 5 * kMs;
  for (int i = 0; i < 200; ++i) {  // the pace is followed smoothly
    line.BeginBuffer(now, head, kBuffer, head + kLookahead);
  }
  EXPECT_NEAR(line.Place(now, 440) - now, 2 * kBuffer - 5 * kMs, 8);
}

TEST(SoundTimeLineTest, TheLeadGivenWhileTheDeviceSettlesIsTheOneSet) {
  // Half a lead (PulseAudio) or none (PipeWire) right after an opening.
  for (const std::int64_t settling : {kBuffer / 2, std::int64_t{0}}) {
    SoundTimeLine line(kBuffer);
    line.SetSettlingLead(settling);
    line.Restart();
    line.BeginBuffer(0, 0, kBuffer, kLookahead);
    EXPECT_EQ(line.Place(0, 440), 2 * kBuffer + settling);
  }
}

}  // namespace
}  // namespace keyshow
