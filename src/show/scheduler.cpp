/*
 * Plays rounds until an exception unwinds the loop: PlayRun builds the services, PlayShow hands
 * the loop to PlayUntilEnd, and RunShow picks a number, records it, plays its scene and waits for
 * a key. The clock is read once, so the recorded start is also the seed. Reseeding must come
 * before the first pick. lastScene carries each pick into the next round.
 */
#include "show/scheduler.hpp"

#include <cmath>

#include "scenes/scenes.hpp"
#include "services/run_end.hpp"
#include "services/services.hpp"
#include "services/waits.hpp"

namespace keyshow {

Scene SceneFor(SceneNumber number) {
  static constexpr std::array<Scene, 9> kSceneTable = {
      nullptr,  // no scene 0
      SceneSquares,    SceneDiscs,        SceneScribble,  SceneTriangle,
      SceneFaceRising, SceneBlinkingFace, SceneStaircase, SceneFourDiscs,
  };
  if (number < 1 || number >= static_cast<SceneNumber>(kSceneTable.size())) {
    return nullptr;
  }
  return kSceneTable[static_cast<std::size_t>(number)];
}

void Scheduler::RunShow() {
  services_.CheckBreak();
  const float clock = services_.ReadClock();
  services_.Record(Event{.kind = EventKind::kStart, .number = static_cast<double>(clock)});
  services_.CheckBreak();
  services_.Reseed(static_cast<double>(clock));
  lastScene = 0;
  for (;;) {
    services_.CheckBreak();
    const SceneNumber n = PickScene();
    services_.Record(Event{.kind = EventKind::kRound, .a = n});
    services_.CheckBreak();
    // A pick of 9 gets nullptr, so that round plays nothing but still waits for a key.
    if (const Scene scene = SceneFor(n)) {
      scene(services_);
    }
    services_.CheckBreak();
    WaitForKey(services_, KeyWaiter::kScheduler);
  }
}

SceneNumber Scheduler::PickScene() {
  const float r = services_.RandomUnit();
  // Formed in double precision: in single precision a draw just below 1
  // would round up to 9.
  auto n = static_cast<SceneNumber>(std::floor(static_cast<double>(r) * 8.0 + 1.0));
  // After an 8, another 8 becomes 9; the pick after a 9 is never bumped, as draws stop at 8.
  if (n == lastScene) {
    ++n;
  }
  lastScene = n;
  return n;
}

int PlayShow(Services& services) {
  return PlayUntilEnd(services, [&services] { Scheduler(services).RunShow(); });
}

int PlayRun(Machine& machine, const std::function<void(const std::exception&)>& escaped) {
  Services services(machine);
  try {
    return PlayShow(services);
  } catch (const std::exception& error) {
    escaped(error);
    machine.EndRun(kExitFatal);
    return kExitFatal;
  }
}

}  // namespace keyshow
