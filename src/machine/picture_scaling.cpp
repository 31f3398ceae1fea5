/*
 * Fits the picture into a window and paints it by nearest pixel. PictureArea picks the rectangle;
 * ScalePicture then walks the surface downwards, painting border and picture in one pass. Source
 * columns are worked out once, and scaled rows are reused where they repeat.
 */
#include "machine/picture_scaling.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace keyshow {

namespace {

void FillRow(std::uint32_t* row, int count, std::uint32_t colour) {
  std::fill(row, row + count, colour);
}

}  // namespace

Area PictureArea(int w, int h) {
  // The widest area of 4:3 that is no taller than the window.
  const int area_w = std::max(std::min(w, h * 4 / 3), 0);
  // Cut down again: a 1000 x 500 window gives 666 x 499, at (167, 0).
  const int area_h = area_w * 3 / 4;
  return Area{(w - area_w) / 2, (h - area_h) / 2, area_w, area_h};
}

void ScalePicture(const Picture& picture, const std::array<std::uint32_t, 4>& colours, Area area,
                  int width, int height, std::uint32_t* pixels, int pitch) {
  const std::uint32_t border = colours[0];
  const auto row_at = [&](int y) {
    // The pitch counts bytes, so the step is taken before casting back to pixels.
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) +
                                            static_cast<std::ptrdiff_t>(y) * pitch);
  };
  // Which picture column each column of the area shows.
  std::vector<int> source_x(static_cast<std::size_t>(std::max(area.w, 0)));
  for (int x = 0; x < area.w; ++x) {
    source_x[static_cast<std::size_t>(x)] = x * kScreenWidth / area.w;
  }
  int previous_source_y = -1;
  const std::uint32_t* previous_row = nullptr;
  for (int y = 0; y < height; ++y) {
    std::uint32_t* row = row_at(y);
    // With area.h at 0 this holds for every row, so the division by area.h below never meets zero.
    if (y < area.y || y >= area.y + area.h || area.w <= 0) {
      FillRow(row, width, border);
      continue;
    }
    FillRow(row, area.x, border);
    FillRow(row + area.x + area.w, width - area.x - area.w, border);
    const int source_y = (y - area.y) * kScreenHeight / area.h;
    std::uint32_t* out = row + area.x;
    // At height 400 each picture row fills two surface rows; the second is copied from the first.
    if (source_y == previous_source_y) {
      std::memcpy(out, previous_row, static_cast<std::size_t>(area.w) * sizeof(std::uint32_t));
      continue;
    }
    const std::uint8_t* in = &picture.pixels[static_cast<std::size_t>(source_y) * kScreenWidth];
    for (int x = 0; x < area.w; ++x) {
      out[x] = colours[in[source_x[static_cast<std::size_t>(x)]] & 3U];
    }
    previous_source_y = source_y;
    previous_row = out;
  }
}

}  // namespace keyshow
