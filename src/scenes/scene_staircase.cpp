// Scene 7: one red box on blue walks down the diagonal and back up, one
// step per key press, each position with its own tone.
#include <array>

#include "scenes/scenes.hpp"
#include "services/services.hpp"
#include "services/waits.hpp"

namespace keyshow {

void SceneStaircase(Services& services) {
  struct Step {
    Point corner;
    int hz = 0;
  };
  static constexpr std::array<Step, 7> kWalk = {{
      {{0, 0}, 1500},
      {{80, 50}, 1200},
      {{160, 100}, 900},
      {{240, 150}, 600},  // its far corner lies just off the screen
      {{160, 100}, 900},
      {{80, 50}, 1200},
      {{0, 0}, 1500},
  }};
  Screen& screen = services.screen;
  screen.ClearScreen();
  screen.SetGraphicsMode();
  screen.SetColors(1, 0);
  for (std::size_t i = 0; i < kWalk.size(); ++i) {
    const Point corner = kWalk[i].corner;
    screen.DrawBox(corner, {corner.x + 80, corner.y + 50}, 2);
    services.PlayTone(kWalk[i].hz, 6.0F);
    PauseMedium(services);
    if (i + 1 < kWalk.size()) {
      WaitForKey(services);
      screen.ClearScreen();
    }
  }
}

}  // namespace keyshow
