// Scene 2: six filled discs on blue, all centred, each larger one covering
// the ones inside it, with a rising call and a key wait after the first five.
#include <array>

#include "scenes/scenes.hpp"
#include "services/services.hpp"
#include "services/waits.hpp"

namespace keyshow {

namespace {

struct Disc {
  float radius;
  int colour;
  bool key_wait;
};

void DrawDisc(Services& services, const Disc& disc) {
  services.screen.DrawCircle({160, 100}, disc.radius, disc.colour);
  services.screen.PaintRegion({160, 100}, disc.colour, disc.colour);
  services.PlayTone(400, 1.0F);
  services.PlayTone(600, 1.0F);
  PauseMedium(services);
  if (disc.key_wait) {
    WaitForKey(services);
  }
}

}  // namespace

void SceneDiscs(Services& services) {
  static constexpr std::array<Disc, 2> kPaletteZeroDiscs = {{
      {30.0F, 2, true},  // red
      {65.0F, 1, true},  // green, covering it
  }};
  static constexpr std::array<Disc, 4> kPaletteOneDiscs = {{
      {100.0F, 3, true},  // light grey, covering everything
      {30.0F, 1, true},   // cyan inside it
      {65.0F, 2, true},   // magenta, covering the cyan
      {30.0F, 1, false},  // cyan again, in the middle
  }};
  Screen& screen = services.screen;
  screen.ClearScreen();
  screen.SetGraphicsMode();
  screen.SetColors(1, 0);
  for (const Disc& disc : kPaletteZeroDiscs) {
    DrawDisc(services, disc);
  }
  screen.SetColors(1, 1);
  for (const Disc& disc : kPaletteOneDiscs) {
    DrawDisc(services, disc);
  }
}

}  // namespace keyshow
