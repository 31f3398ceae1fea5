// The graphics screen as the display shows it: 320 x 200 colour numbers and
// the two colour settings that map them onto the adapter's 16 colours.
#pragma once

#include <array>
#include <cstdint>

namespace keyshow {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;

struct Picture {
  // Colour numbers 0 to 3, row by row from the top-left corner.
  std::array<std::uint8_t, static_cast<std::size_t>(kScreenWidth) * kScreenHeight> pixels{};
  int background = 0;  // 0 to 15
  int palette = 0;     // 0 or 1
  // Whether colours 1 to 3 still show the mode's start-up colours (light
  // cyan, light magenta, white) because no colour setting was made yet.
  bool startup_colors = true;
  // Counts every change to the pixels or the colours, so a display can tell
  // whether it has something new to show.
  std::uint64_t version = 0;

  [[nodiscard]] std::uint8_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x)];
  }
};

// The 24-bit RGB shades of the adapter's 16 colours.
inline constexpr std::array<std::uint32_t, 16> kAdapterColors = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The adapter colour (0 to 15) that each colour number shows.
inline std::array<int, 4> ShownColors(const Picture& picture) {
  if (picture.startup_colors) {
    return {picture.background, 11, 13, 15};
  }
  const bool bright = picture.background >= 8;
  // Palette 0: green, red, brown; palette 1: cyan, magenta, light grey.
  const std::array<int, 3> normal =
      picture.palette == 0 ? std::array<int, 3>{2, 4, 6} : std::array<int, 3>{3, 5, 7};
  const int lift = bright ? 8 : 0;
  return {picture.background, normal[0] + lift, normal[1] + lift, normal[2] + lift};
}

// The RGB shade that each colour number shows.
inline std::array<std::uint32_t, 4> ShownRgb(const Picture& picture) {
  const std::array<int, 4> colors = ShownColors(picture);
  return {kAdapterColors[static_cast<std::size_t>(colors[0])],
          kAdapterColors[static_cast<std::size_t>(colors[1])],
          kAdapterColors[static_cast<std::size_t>(colors[2])],
          kAdapterColors[static_cast<std::size_t>(colors[3])]};
}

}  // namespace keyshow
