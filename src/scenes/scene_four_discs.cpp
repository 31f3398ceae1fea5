// Scene 8: four magenta discs on green appear clockwise from the top left;
// after a key the background flashes white and green twice with beeps.
#include <array>

#include "scenes/scenes.hpp"
#include "services/services.hpp"
#include "services/waits.hpp"

namespace keyshow {

void SceneFourDiscs(Services& services) {
  static constexpr std::array<Point, 4> kCentres = {{{120, 75}, {200, 75}, {200, 140}, {120, 140}}};
  struct Flash {
    int background;
    bool pause_after;
  };
  static constexpr std::array<Flash, 4> kFlashes = {
      {{15, true}, {2, true}, {15, true}, {2, false}}};

  Screen& screen = services.screen;
  screen.ClearScreen();
  screen.SetGraphicsMode();
  screen.SetColors(2, 1);
  for (const Point centre : kCentres) {
    screen.DrawCircle(centre, 20.0F, 2);
    screen.PaintRegion(centre, 2, 2);
    services.PlayTone(400, 1.0F);
    services.PlayTone(600, 1.0F);
    PauseMedium(services);
  }
  WaitForKey(services);
  for (const Flash& flash : kFlashes) {
    screen.SetColors(flash.background, 1);
    for (float beep = 1.0F; beep <= 5.0F; beep += 1.0F) {
      services.PlayTone(2160, 0.1F);
      services.PlayTone(32000, 0.1F);
    }
    if (flash.pause_after) {
      PauseMedium(services);
    }
  }
}

}  // namespace keyshow
