// Scene 3: a closed zig-zag of 22 light red lines between random points on
// yellow, then a trill. It reseeds the show's one generator from the clock.
#include <cmath>

#include "scenes/scenes.hpp"
#include "services/services.hpp"
#include "services/waits.hpp"

namespace keyshow {

namespace {

// Two draws, x first; the products are formed in double precision.
Point RandomPoint(Services& services) {
  const auto x = static_cast<float>(std::floor(static_cast<double>(services.RandomUnit()) * 320.0));
  const auto y = static_cast<float>(std::floor(static_cast<double>(services.RandomUnit()) * 200.0));
  return {static_cast<int>(x), static_cast<int>(y)};
}

}  // namespace

void SceneScribble(Services& services) {
  Screen& screen = services.screen;
  screen.ClearScreen();
  services.Reseed(static_cast<double>(services.ReadClock()));
  screen.SetGraphicsMode();
  screen.SetColors(14, 0);
  const Point first = RandomPoint(services);
  Point previous = RandomPoint(services);
  screen.DrawLine(first, previous, 2);
  for (int line = 20; line >= 1; --line) {
    const Point next = RandomPoint(services);
    screen.DrawLine(previous, next, 2);
    previous = next;
  }
  screen.DrawLine(previous, first, 2);
  for (float beep = 20.0F; beep >= 1.0F; beep -= 1.0F) {
    services.PlayTone(2160, 0.1F);
    services.PlayTone(32000, 0.1F);
  }
  PauseMedium(services);
}

}  // namespace keyshow
