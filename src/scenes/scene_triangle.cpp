// Scene 4: a red triangle on black, filled, and a falling whistle.
#include "scenes/scenes.hpp"
#include "services/services.hpp"
#include "services/waits.hpp"

namespace keyshow {

void SceneTriangle(Services& services) {
  Screen& screen = services.screen;
  screen.ClearScreen();
  screen.SetGraphicsMode();
  screen.SetColors(0, 0);
  screen.DrawLine({100, 140}, {220, 140}, 2);  // the base
  screen.DrawLine({100, 140}, {160, 60}, 2);   // the left side
  screen.DrawLine({160, 60}, {220, 140}, 2);   // the right side
  screen.PaintRegion({160, 100}, 2, 2);        // inside: x 130 to 190 on this row
  // 2000, 1800, ..., 800 Hz: seven tones, the limit itself included. The
  // counter is single-precision, as all of the show's counters are; every
  // value it takes is exact.
  for (float hz = 2000.0F; hz >= 800.0F; hz -= 200.0F) {
    services.PlayTone(RoundToInt(hz), 1.0F);
  }
  PauseLong(services);
}

}  // namespace keyshow
