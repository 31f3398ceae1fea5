#include "services/screen.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <utility>

#include "services/glyphs.hpp"
#include "services/run_end.hpp"

namespace keyshow {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// The largest angle a caller can hand over: 2 pi rounded to single precision
// lies just above 2 pi itself.
constexpr float kLargestAngle = static_cast<float>(kTwoPi);
// Coordinates and radii are 16-bit numbers; anything beyond cannot be meant.
constexpr int kLargestCoordinate = 32767;
constexpr int kSmallestCoordinate = -32768;
// The vertical squeeze without an aspect ratio: 213/256 makes a circle look
// round on the 4:3 display, whose pixels are 1.2 times as tall as wide.
constexpr std::int64_t kDefaultSqueeze = 213;
constexpr std::int64_t kUnsqueezed = 256;
constexpr int kLargestBackground = 15;
constexpr int kLargestPalette = 255;
constexpr int kLargestColour = 3;
constexpr std::size_t kPixelCount = static_cast<std::size_t>(kScreenWidth) * kScreenHeight;

[[noreturn]] void Fail(const char* service) { throw FatalError(kIllegalFunctionCall, service); }

void CheckPoint(const char* service, Point point) {
  if (point.x < kSmallestCoordinate || point.x > kLargestCoordinate ||
      point.y < kSmallestCoordinate || point.y > kLargestCoordinate) {
    Fail(service);
  }
}

// An offset times factor/256, its size rounded to the nearest whole pixel
// (halves up) and its sign given back, so that shapes stay symmetric.
std::int64_t Squeeze(std::int64_t offset, std::int64_t factor) {
  const std::int64_t size = (std::abs(offset) * factor + kUnsqueezed / 2) / kUnsqueezed;
  return offset < 0 ? -size : size;
}

// Whether a point at angle theta (0 to 2 pi) lies on the arc from start to
// end, both included; an arc whose end is below its start runs through 0.
// The angles compare in single precision, as the caller's are: the point
// straight below the centre lies at 1.5 pi as the caller writes it.
bool OnArc(double theta, float start, float end) {
  const auto angle = static_cast<float>(theta);
  // The direction 0 is also the direction 2 pi.
  const auto turned = static_cast<float>(theta + kTwoPi);
  if (start <= end) {
    return (angle >= start && angle <= end) || (turned >= start && turned <= end);
  }
  return angle >= start || angle <= end;
}

}  // namespace

void Screen::SetGraphicsMode() {
  if (graphics_mode_) {
    return;
  }
  picture_.pixels.fill(0);
  picture_.background = 0;
  picture_.palette = 0;
  picture_.startup_colors = true;
  ++picture_.version;
  std::string why;
  if (!machine_.EnterGraphicsMode(picture_, why)) {
    throw FatalError(kIllegalFunctionCall,
                     why.empty() ? "SetGraphicsMode" : "SetGraphicsMode: " + why);
  }
  graphics_mode_ = true;
  machine_.Record(Event{.kind = EventKind::kMode});
}

void Screen::ClearScreen() {
  text_column_ = 0;
  text_row_ = 0;
  machine_.Record(Event{.kind = EventKind::kClear});
  if (!graphics_mode_) {
    return;  // the terminal the show was started from is never cleared
  }
  picture_.pixels.fill(0);
  ++picture_.version;
}

void Screen::SetColors(int background, int palette) {
  if (background < 0 || background > kLargestBackground || palette < 0 ||
      palette > kLargestPalette) {
    Fail("SetColors");
  }
  picture_.background = background;
  picture_.palette = palette & 1;
  picture_.startup_colors = false;
  ++picture_.version;
  machine_.Record(Event{.kind = EventKind::kColors, .a = background, .b = palette & 1});
}

void Screen::CheckDrawing(const char* service, int colour) const {
  // The text screen has no pixels to draw on.
  if (!graphics_mode_ || colour < 0 || colour > kLargestColour) {
    Fail(service);
  }
}

void Screen::DrawLine(Point from, Point to, int colour) {
  CheckDrawing("DrawLine", colour);
  CheckPoint("DrawLine", from);
  CheckPoint("DrawLine", to);
  if (to.x < from.x) {
    std::swap(from, to);
  }
  const auto c = static_cast<std::uint8_t>(colour);
  const std::int64_t x1 = from.x;
  const std::int64_t y1 = from.y;
  const std::int64_t dx = to.x - x1;
  const std::int64_t dy = std::abs(to.y - y1);
  const std::int64_t toward = to.y >= from.y ? 1 : -1;
  ++picture_.version;
  if (dx > dy) {
    // One pixel per column; only the columns on the screen are walked.
    const std::int64_t first = std::max<std::int64_t>(0, -x1);
    const std::int64_t last = std::min<std::int64_t>(dx, kScreenWidth - 1 - x1);
    for (std::int64_t i = first; i <= last; ++i) {
      const std::int64_t y = y1 + toward * ((4 * dy * i + 3 * dx) / (4 * dx));
      Plot(static_cast<int>(x1 + i), static_cast<int>(y), c);
    }
    return;
  }
  if (dy == 0) {
    Plot(from.x, from.y, c);
    return;
  }
  // One pixel per row; only the rows on the screen are walked.
  const std::int64_t first = std::max<std::int64_t>(0, toward > 0 ? -y1 : y1 - (kScreenHeight - 1));
  const std::int64_t last = std::min<std::int64_t>(dy, toward > 0 ? kScreenHeight - 1 - y1 : y1);
  for (std::int64_t i = first; i <= last; ++i) {
    const std::int64_t x = x1 + (4 * dx * i + 3 * dy) / (4 * dy);
    Plot(static_cast<int>(x), static_cast<int>(y1 + toward * i), c);
  }
}

void Screen::DrawBox(Point corner, Point other_corner, int colour) {
  CheckDrawing("DrawBox", colour);
  CheckPoint("DrawBox", corner);
  CheckPoint("DrawBox", other_corner);
  const int left = std::max(0, std::min(corner.x, other_corner.x));
  const int right = std::min(kScreenWidth - 1, std::max(corner.x, other_corner.x));
  const int top = std::max(0, std::min(corner.y, other_corner.y));
  const int bottom = std::min(kScreenHeight - 1, std::max(corner.y, other_corner.y));
  if (left > right || top > bottom) {
    return;  // wholly off the screen
  }
  for (int y = top; y <= bottom; ++y) {
    auto* row = &picture_.pixels[static_cast<std::size_t>(y) * kScreenWidth];
    std::fill(row + left, row + right + 1, static_cast<std::uint8_t>(colour));
  }
  ++picture_.version;
}

void Screen::DrawCircle(Point centre, float radius, int colour, std::optional<float> start_angle,
                        std::optional<float> end_angle, std::optional<float> aspect) {
  CheckDrawing("DrawCircle", colour);
  CheckPoint("DrawCircle", centre);
  // Written so that a NaN fails too.
  const auto out_of_range = [](float value, float largest) {
    return !(value >= 0.0F && value <= largest);
  };
  if (out_of_range(radius, static_cast<float>(kLargestCoordinate)) ||
      (start_angle && out_of_range(*start_angle, kLargestAngle)) ||
      (end_angle && out_of_range(*end_angle, kLargestAngle)) ||
      (aspect && !(*aspect >= 0.0F && std::isfinite(*aspect)))) {
    Fail("DrawCircle");
  }

  const auto r = static_cast<std::int64_t>(std::nearbyint(radius));
  std::int64_t vertical = kDefaultSqueeze;
  std::int64_t horizontal = kUnsqueezed;
  if (aspect) {
    const double a = *aspect;
    if (a <= 1.0) {
      vertical = static_cast<std::int64_t>(std::nearbyint(256.0 * a));
    } else {
      vertical = kUnsqueezed;
      horizontal = static_cast<std::int64_t>(std::nearbyint(256.0 / a));
    }
  }
  const bool arc = start_angle.has_value() || end_angle.has_value();
  const float start = start_angle.value_or(0.0F);
  const float end = end_angle.value_or(kLargestAngle);
  const auto c = static_cast<std::uint8_t>(colour);

  // dx to the right, dy downwards, both before the squeeze.
  const auto plot = [&](std::int64_t dx, std::int64_t dy) {
    if (arc) {
      double theta = std::atan2(static_cast<double>(-dy), static_cast<double>(dx));
      if (theta < 0.0) {
        theta += kTwoPi;
      }
      if (!OnArc(theta, start, end)) {
        return;
      }
    }
    Plot(static_cast<int>(centre.x + Squeeze(dx, horizontal)),
         static_cast<int>(centre.y + Squeeze(dy, vertical)), c);
  };

  // The midpoint circle, one octant walked and mirrored into all eight.
  std::int64_t u = 0;
  std::int64_t v = r;
  std::int64_t decision = 1 - r;
  for (;;) {
    plot(u, v);
    plot(-u, v);
    plot(u, -v);
    plot(-u, -v);
    plot(v, u);
    plot(-v, u);
    plot(v, -u);
    plot(-v, -u);
    if (u >= v) {
      break;
    }
    if (decision >= 0) {
      decision += 2 * (u - v) + 5;
      --v;
    } else {
      decision += 2 * u + 3;
    }
    ++u;
  }
  ++picture_.version;
}

void Screen::PaintRegion(Point start, int fill_colour, int border_colour) {
  CheckDrawing("PaintRegion", fill_colour);
  CheckDrawing("PaintRegion", border_colour);
  if (start.x < 0 || start.x >= kScreenWidth || start.y < 0 || start.y >= kScreenHeight ||
      picture_.At(start.x, start.y) == border_colour) {
    return;
  }
  const auto fill = static_cast<std::uint8_t>(fill_colour);
  const auto border = static_cast<std::uint8_t>(border_colour);
  try {
    if (fill == border) {
      // A filled pixel takes the border colour, which keeps the fill from
      // coming back to it.
      Fill<false>(start, fill, border);
    } else {
      Fill<true>(start, fill, border);
    }
  } catch (const std::bad_alloc&) {
    throw FatalError(kOutOfMemory, "PaintRegion");
  }
  ++picture_.version;
}

// A scanline fill: each run of reachable pixels in a row is filled whole,
// and the rows above and below it are searched for runs still to fill. The
// work list holds at most two seeds per pixel of the screen.
template <bool kTrackVisits>
void Screen::Fill(Point start, std::uint8_t fill, std::uint8_t border) {
  std::uint8_t* const pixels = picture_.pixels.data();
  if constexpr (kTrackVisits) {
    fill_visited_.assign(kPixelCount, 0);
  }
  const auto blocked = [&](std::size_t i) {
    if constexpr (kTrackVisits) {
      return pixels[i] == border || fill_visited_[i] != 0;
    } else {
      return pixels[i] == border;
    }
  };

  fill_work_.clear();
  fill_work_.push_back(
      FillSeed{static_cast<std::int16_t>(start.x), static_cast<std::int16_t>(start.y)});
  while (!fill_work_.empty()) {
    const FillSeed seed = fill_work_.back();
    fill_work_.pop_back();
    const std::size_t row = static_cast<std::size_t>(seed.y) * kScreenWidth;
    if (blocked(row + static_cast<std::size_t>(seed.x))) {
      continue;  // filled since it was found
    }
    int left = seed.x;
    while (left > 0 && !blocked(row + static_cast<std::size_t>(left) - 1)) {
      --left;
    }
    int right = seed.x;
    while (right < kScreenWidth - 1 && !blocked(row + static_cast<std::size_t>(right) + 1)) {
      ++right;
    }
    std::fill(pixels + row + left, pixels + row + right + 1, fill);
    if constexpr (kTrackVisits) {
      std::fill(fill_visited_.begin() + static_cast<std::ptrdiff_t>(row) + left,
                fill_visited_.begin() + static_cast<std::ptrdiff_t>(row) + right + 1, 1);
    }
    for (const int y : {seed.y - 1, seed.y + 1}) {
      if (y < 0 || y >= kScreenHeight) {
        continue;
      }
      const std::size_t next = static_cast<std::size_t>(y) * kScreenWidth;
      int x = left;
      while (x <= right) {
        if (blocked(next + static_cast<std::size_t>(x))) {
          ++x;
          continue;
        }
        fill_work_.push_back(FillSeed{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)});
        while (x <= right && !blocked(next + static_cast<std::size_t>(x))) {
          ++x;
        }
      }
    }
  }
}

void Screen::WriteText(std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      NewLine();
      continue;
    }
    if (text_column_ >= kTextColumns) {
      NewLine();
    }
    if (graphics_mode_) {
      DrawGlyph(c);
    }
    ++text_column_;
  }
}

void Screen::NewLine() {
  text_column_ = 0;
  if (text_row_ + 1 < kTextRows) {
    ++text_row_;
  } else if (graphics_mode_) {
    ScrollText();
  }
}

// The character's cell is written whole: its shape in the text colour on
// colour 0, so that the text reads over any picture.
void Screen::DrawGlyph(char c) {
  const Glyph& glyph = GlyphFor(c);
  const int left = text_column_ * kGlyphSize;
  const int top = text_row_ * kGlyphSize;
  for (int row = 0; row < kGlyphSize; ++row) {
    const unsigned bits = glyph[static_cast<std::size_t>(row)];
    for (int column = 0; column < kGlyphSize; ++column) {
      const bool set = ((bits >> static_cast<unsigned>(kGlyphSize - 1 - column)) & 1U) != 0;
      Plot(left + column, top + row, set ? kTextColour : 0);
    }
  }
  ++picture_.version;
}

// Moves the picture up by one text row and empties the bottom row.
void Screen::ScrollText() {
  constexpr std::size_t kRowPixels = static_cast<std::size_t>(kScreenWidth) * kGlyphSize;
  auto& pixels = picture_.pixels;
  std::copy(pixels.begin() + kRowPixels, pixels.end(), pixels.begin());
  std::fill(pixels.end() - kRowPixels, pixels.end(), 0);
  ++picture_.version;
}

}  // namespace keyshow
