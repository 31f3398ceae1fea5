// Scene 5: the red face on grey and a whistle rising from 600 to 800 Hz.
#include "scenes/face.hpp"
#include "scenes/scenes.hpp"
#include "services/services.hpp"
#include "services/waits.hpp"

namespace keyshow {

void SceneFaceRising(Services& services) {
  DrawFace(services, 2);
  for (float hz = 600.0F; hz <= 800.0F; hz += 40.0F) {
    services.PlayTone(RoundToInt(hz), 0.5F);
  }
  PauseLong(services);
}

}  // namespace keyshow
