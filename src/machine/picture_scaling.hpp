// The picture scaled to a window: the largest 4:3 area that fits, with
// crisp pixel edges and the background colour around it. Every machine's
// window is drawn so (X11's surface, Wayland's and Windows' own buffers).
#pragma once

#include <array>
#include <cstdint>

#include "machine/picture.hpp"

namespace keyshow {

struct Area {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// The largest 4:3 area that fits a window of w x h, centred.
Area PictureArea(int w, int h);

// Scales the picture into `area` of a 32-bit surface of `pixels` with
// `pitch` bytes a row, each colour number shown as colours[n], nearest
// pixel, and fills the rest of the surface with colours[0].
void ScalePicture(const Picture& picture, const std::array<std::uint32_t, 4>& colours, Area area,
                  int width, int height, std::uint32_t* pixels, int pitch);

}  // namespace keyshow
