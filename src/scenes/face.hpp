// The smiling face that two scenes show, drawn in one colour.
#pragma once

namespace keyshow {

class Services;

// Clears the screen, enters the graphics mode, sets background 7 and
// palette 0, and draws the head, smile, eyes and nose in colour.
void DrawFace(Services& services, int colour);

}  // namespace keyshow
