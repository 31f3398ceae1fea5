#include "scenes/face.hpp"

#include <cmath>

#include "services/services.hpp"

namespace keyshow {

void DrawFace(Services& services, int colour) {
  Screen& screen = services.screen;
  screen.ClearScreen();
  const double pi = 4.0 * std::atan(1.0);
  screen.SetGraphicsMode();
  screen.SetColors(7, 0);
  // Head.
  screen.DrawCircle({160, 100}, 100.0F, colour);
  // Smile: the lower arc from 198 to 342 degrees, through straight below.
  screen.DrawCircle({160, 100}, 60.0F, colour, static_cast<float>(1.1 * pi),
                    static_cast<float>(1.9 * pi));
  // Eyes, filled.
  screen.DrawCircle({200, 75}, 10.0F, colour);
  screen.DrawCircle({120, 75}, 10.0F, colour);
  screen.PaintRegion({200, 75}, colour, colour);
  screen.PaintRegion({120, 75}, colour, colour);
  // Nose: an upright oval, filled.
  screen.DrawCircle({160, 100}, 10.0F, colour, std::nullopt, std::nullopt, 2.0F);
  screen.PaintRegion({160, 100}, colour, colour);
}

}  // namespace keyshow
