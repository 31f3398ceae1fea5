// Scene 1: a cyan square on red, then the same square red on black, each
// with a falling call and a key wait; then a white and black alarm.
#include "scenes/scenes.hpp"
#include "services/services.hpp"
#include "services/waits.hpp"

namespace keyshow {

namespace {

void FallingCall(Services& services) {
  services.PlayTone(600, 2.0F);
  services.PlayTone(400, 2.0F);
}

// Five beeps of hz, each followed by a silent gap as long as the beep.
void Beeps(Services& services, int hz) {
  for (float beep = 1.0F; beep <= 5.0F; beep += 1.0F) {
    services.PlayTone(hz, 0.1F);
    services.PlayTone(32000, 0.1F);
  }
}

}  // namespace

void SceneSquares(Services& services) {
  Screen& screen = services.screen;
  screen.ClearScreen();
  screen.SetGraphicsMode();
  screen.SetColors(4, 1);
  screen.DrawBox({120, 60}, {200, 140}, 1);
  FallingCall(services);
  PauseLong(services);
  WaitForKey(services);

  screen.SetColors(0, 0);
  screen.DrawBox({120, 60}, {200, 140}, 2);
  FallingCall(services);
  PauseLong(services);
  WaitForKey(services);

  for (int cycle = 3; cycle >= 1; --cycle) {
    screen.SetColors(15, 0);
    Beeps(services, 2160);
    PauseShort(services);
    screen.SetColors(0, 0);
    Beeps(services, 2500);
    PauseShort(services);
  }
}

}  // namespace keyshow
