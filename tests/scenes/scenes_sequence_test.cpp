// Each scene as a whole, on the virtual machine: its drawing calls' colour
// changes, its tones in order with their lengths, its pauses and its key
// waits. The pictures are checked against golden frames elsewhere.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "scenes/scenes.hpp"
#include "services/waits.hpp"
#include "show/scheduler.hpp"

namespace keyshow {
namespace {

using testing::Join;
using testing::Repeat;
using testing::Rig;
using testing::Script;
using testing::Seconds;

// The key delay lets the virtual machine supply a key to a waiting scene, so scenes with key waits
// run to their end unattended.
VirtualOptions WithKeys() {
  VirtualOptions options;
  options.key_delay = Seconds(1.0);
  return options;
}

// Pieces of the text that Script makes from the event log, shared by the expected scripts below.
// They are compared as strings, so a change to Script's wording has to be made here too.
const std::vector<std::string> kFace = {"clear", "colors 7 0"};
const std::vector<std::string> kPauseLong = {"pause 0.5", "pause-end"};
const std::vector<std::string> kPauseMedium = {"pause 0.3", "pause-end"};
const std::vector<std::string> kPauseShort = {"pause 0.2", "pause-end"};
const std::vector<std::string> kKeyWait = {"wait scene", "key"};

TEST(SceneSequence, EachSceneRunsItsFixedSteps) {
  struct Case {
    const char* name;
    Scene scene;
    std::vector<std::string> script;
  };
  // A tone is written as its frequency and its length in timer periods. By the 254 ms given below
  // for 148 periods, 66 periods last about 113 ms and 33 about 57 ms.
  const std::vector<std::string> call = {"tone 600 66", "tone 400 66"};
  const std::vector<std::string> blip = {"tone 400 33", "tone 600 33"};
  // Each beep is a pair of tones of 3 periods, the second at 32000 Hz, above the range of hearing.
  // beeps(2160, 5) is therefore ten tones and 30 periods, about 51 ms.
  const auto beeps = [](int hz, int times) {
    return Repeat(times, {"tone " + std::to_string(hz) + " 3", "tone 32000 3"});
  };
  // The whole script must match, so a step added, lost or moved fails the scene. Discs and
  // staircase end on a pause without a key wait: discs has six blips but five waits, staircase
  // seven tones but six waits. Those wait counts must agree with the key counts in the test of
  // keys pressed ahead.
  const std::vector<Case> cases = {
      {"squares", SceneSquares,
       Join({{"clear", "mode", "colors 4 1"},
             call,
             kPauseLong,
             kKeyWait,
             {"colors 0 0"},
             call,
             kPauseLong,
             kKeyWait,
             Repeat(3, Join({{"colors 15 0"},
                             beeps(2160, 5),
                             kPauseShort,
                             {"colors 0 0"},
                             beeps(2500, 5),
                             kPauseShort}))})},
      {"discs", SceneDiscs,
       Join({{"clear", "mode", "colors 1 0"},
             Repeat(2, Join({blip, kPauseMedium, kKeyWait})),
             {"colors 1 1"},
             Repeat(3, Join({blip, kPauseMedium, kKeyWait})),
             blip,
             kPauseMedium})},
      {"scribble", SceneScribble,
       Join({{"clear", "reseed", "mode", "colors 14 0"}, beeps(2160, 20), kPauseMedium})},
      {"triangle", SceneTriangle,
       Join({{"clear", "mode", "colors 0 0", "tone 2000 33", "tone 1800 33", "tone 1600 33",
              "tone 1400 33", "tone 1200 33", "tone 1000 33", "tone 800 33"},
             kPauseLong})},
      {"face rising", SceneFaceRising,
       Join({{"clear", "mode", "colors 7 0", "tone 600 16", "tone 640 16", "tone 680 16",
              "tone 720 16", "tone 760 16", "tone 800 16"},
             kPauseLong})},
      {"blinking face", SceneBlinkingFace,
       Join({{"clear", "clear", "mode", "colors 7 0"},
             Repeat(3, Join({{"colors 0 0", "tone 1000 148"},
                             kPauseShort,
                             kFace,
                             {"tone 800 148"},
                             kPauseShort}))})},
      {"staircase", SceneStaircase,
       Join({{"clear", "mode", "colors 1 0"},
             Join({{"tone 1500 198"}, kPauseMedium, kKeyWait, {"clear"}}),
             Join({{"tone 1200 198"}, kPauseMedium, kKeyWait, {"clear"}}),
             Join({{"tone 900 198"}, kPauseMedium, kKeyWait, {"clear"}}),
             Join({{"tone 600 198"}, kPauseMedium, kKeyWait, {"clear"}}),
             Join({{"tone 900 198"}, kPauseMedium, kKeyWait, {"clear"}}),
             Join({{"tone 1200 198"}, kPauseMedium, kKeyWait, {"clear"}}),
             Join({{"tone 1500 198"}, kPauseMedium})})},
      {"four discs", SceneFourDiscs,
       Join({{"clear", "mode", "colors 2 1"},
             Repeat(4, Join({blip, kPauseMedium})),
             kKeyWait,
             {"colors 15 1"},
             beeps(2160, 5),
             kPauseMedium,
             {"colors 2 1"},
             beeps(2160, 5),
             kPauseMedium,
             {"colors 15 1"},
             beeps(2160, 5),
             kPauseMedium,
             {"colors 2 1"},
             beeps(2160, 5)})},
  };
  for (const Case& c : cases) {
    // A new rig for each scene keeps the time, the waiting keys and the logged events of one out
    // of the next.
    Rig rig(WithKeys());
    c.scene(rig.services);
    EXPECT_EQ(Script(rig), c.script) << c.name;
  }
}

TEST(SceneSequence, BlinkingFaceKeepsTheBeepsBackToBack) {
  // Each 254 ms beep outlasts the 0.2 s pause after it, so every tone
  // call waits for the one before and the six follow with no gap.
  Rig rig(WithKeys());
  SceneBlinkingFace(rig.services);
  // The scene returns after the last 0.2 s pause with about 54 ms of its last beep still to play,
  // so the speaker's switching off is not in the log until the tones are drained.
  rig.DrainTones();
  const auto speaker = rig.Of(EventKind::kSpeaker);
  // Six tones and the final switching off. The loop below checks the five steps from one tone's
  // start to the next.
  ASSERT_EQ(speaker.size(), 7U);
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(speaker[i].first - speaker[i - 1].first, 148 * kTimerPeriodUnits) << i;
  }
  EXPECT_EQ(speaker[6].second.a, 0);
}

TEST(SceneSequence, KeysPressedDuringTheTonesEndTheSceneWaitsAtOnce) {
  struct Case {
    const char* name;
    Scene scene;
    int keys;
  };
  const Case cases[] = {{"squares", SceneSquares, 2},
                        {"discs", SceneDiscs, 5},
                        {"staircase", SceneStaircase, 6},
                        {"four discs", SceneFourDiscs, 1}};
  for (const Case& c : cases) {
    VirtualOptions options;  // no key delay: only the keys pressed ahead
    // Even staircase's six keys are all pressed by 0.05 s, before its first pause is over, so they
    // are already waiting when the first key wait begins. With no key delay, a scene that threw
    // waiting keys away would have none left to end its waits.
    for (int i = 0; i < c.keys; ++i) options.keys_at.push_back(Seconds(0.01 * i));
    Rig rig(options);
    c.scene(rig.services);
    const auto waits = rig.Of(EventKind::kWait);
    const auto keys = rig.Of(EventKind::kKey);
    ASSERT_EQ(waits.size(), static_cast<std::size_t>(c.keys)) << c.name;
    ASSERT_EQ(keys.size(), waits.size()) << c.name;
    for (std::size_t i = 0; i < waits.size(); ++i) {
      // Equal virtual times for the wait and its key mean that no time passed between them.
      EXPECT_EQ(keys[i].first, waits[i].first) << c.name << " wait " << i << " did not stop";
    }
    // A wait takes one key and leaves the rest for the waits that follow.
    EXPECT_EQ(rig.machine.keys_waiting(), 0U) << c.name;
  }
}

TEST(SceneSequence, AKeyPressedDuringASceneWithoutWaitsEndsTheSchedulersWaitAtOnce) {
  for (const Scene scene : {SceneScribble, SceneTriangle, SceneFaceRising, SceneBlinkingFace}) {
    VirtualOptions options;
    options.keys_at = {Seconds(0.1)};
    Rig rig(options);
    scene(rig.services);
    EXPECT_EQ(rig.machine.keys_waiting(), 1U) << "the scene never reads keys";
    const std::int64_t end = rig.machine.now();
    // Shows that the key came while the scene was still running, not after it.
    EXPECT_GT(end, Seconds(0.1));
    WaitForKey(rig.services, KeyWaiter::kScheduler);
    // The clock stands still across the wait because the key left by the scene ends it.
    EXPECT_EQ(rig.machine.now(), end);
  }
}

TEST(SceneSequence, TheScribbleReseedsAndDrawsFortyFourValues) {
  Rig rig;
  rig.AdvanceTo(Seconds(12.34));
  // Read before the scene starts, so the exact comparison below also requires the scene to reseed
  // before the clock moves on.
  const double clock = static_cast<double>(rig.services.ReadClock());
  SceneScribble(rig.services);
  const auto reseeds = rig.Of(EventKind::kReseed);
  ASSERT_EQ(reseeds.size(), 1U);
  EXPECT_EQ(reseeds[0].second.number, clock);

  // Takes the same steps on a separate generator: one reseed with the same clock value, then 44
  // draws. Comparing the states checks the number of draws without seeing the values, since one
  // draw more or fewer would leave the generator at another point of its sequence.
  RandomGenerator expected;
  expected.Reseed(clock);
  for (int i = 0; i < 44; ++i) expected.RandomUnit();
  EXPECT_EQ(rig.services.random().state(), expected.state())
      << "the next pick continues from the scene's draws";
}

}  // namespace
}  // namespace keyshow
