// Scene 6: the green face on grey; three times the background turns black
// with a high beep, then the face is drawn again on grey with a lower beep.
#include "scenes/face.hpp"
#include "scenes/scenes.hpp"
#include "services/services.hpp"
#include "services/waits.hpp"

namespace keyshow {

void SceneBlinkingFace(Services& services) {
  Screen& screen = services.screen;
  screen.ClearScreen();
  DrawFace(services, 1);
  for (float pass = 3.0F; pass >= 1.0F; pass -= 1.0F) {
    screen.SetGraphicsMode();  // already on: the face stays
    screen.SetColors(0, 0);
    services.PlayTone(1000, 4.5F);
    PauseShort(services);
    DrawFace(services, 1);
    services.PlayTone(800, 4.5F);
    PauseShort(services);
  }
}

}  // namespace keyshow
