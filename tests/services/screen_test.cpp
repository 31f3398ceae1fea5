/*
 * Draws on a virtual screen and reads the picture back to check the mode, colours, boxes, lines,
 * circles, fills and text. Helpers turn a picture into rows of text, a count of pixels or
 * recognised characters, and the tests compare these with shapes, sizes and symmetries worked out
 * beforehand. Most drawing goes through a GraphicsRig, which enters the graphics mode first,
 * because drawing on the text screen is a fatal error. A picture keeps what was drawn until it is
 * cleared, so a test that needs an empty screen clears it or makes a new rig.
 */
#include "services/screen.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "harness.hpp"
#include "services/glyphs.hpp"
#include "show/scheduler.hpp"

namespace keyshow {
namespace {

using testing::Bounds;
using testing::BoundsOf;
using testing::Rig;

// The float nearest to 2 pi is 6.2831855, slightly above the true value, and it must still pass as
// the largest angle allowed.
const float kTwoPiF = static_cast<float>(2.0 * std::numbers::pi);
float PiTimes(double factor) { return static_cast<float>(factor * std::numbers::pi); }

// A window of the picture as text: '.' for colour 0, digits for the others.
std::vector<std::string> Art(const Picture& picture, int left, int top, int width, int height) {
  // Rows run from top to bottom and characters from left to right, so an expected value in a test
  // looks like the picture itself.
  std::vector<std::string> rows;
  for (int y = top; y < top + height; ++y) {
    std::string row;
    for (int x = left; x < left + width; ++x) {
      const int colour = picture.At(x, y);
      row += colour == 0 ? '.' : static_cast<char>('0' + colour);
    }
    rows.push_back(row);
  }
  return rows;
}

int Count(const Picture& picture, int colour) {
  int count = 0;
  for (const std::uint8_t pixel : picture.pixels) {
    count += pixel == colour ? 1 : 0;
  }
  return count;
}

// Whether the code fails with the fatal error of that message.
bool FailsWith(const std::function<void()>& code, const std::string& message) {
  // Returning normally and failing with another message both give false. An exception of another
  // type is not caught here and fails the calling test by itself.
  try {
    code();
  } catch (const FatalError& error) {
    return error.what() == message;
  }
  return false;
}

// A rig whose screen is already in the graphics mode.
struct GraphicsRig : Rig {
  // The base Rig is complete before this body runs. Entering the mode leaves one mode event in the
  // trace, which tests that count those events must include.
  GraphicsRig() { services.screen.SetGraphicsMode(); }
  Screen& screen = services.screen;
  [[nodiscard]] const Picture& picture() const { return services.screen.picture(); }
};

// Reads the text in one row of character cells back from the picture.
std::string TextAt(const Picture& picture, int row, int column, int length) {
  std::string text;
  for (int cell = column; cell < column + length; ++cell) {
    char found = '\0';
    // Tries the glyphs in order and stops at the first match, so the answer is clear only while no
    // two characters share a shape; a test below checks that. A cell that matches none becomes
    // '#'.
    for (char c = kFirstGlyph; c <= kLastGlyph && found == '\0'; ++c) {
      const Glyph& glyph = GlyphFor(c);
      bool same = true;
      for (int y = 0; y < kGlyphSize && same; ++y) {
        for (int x = 0; x < kGlyphSize && same; ++x) {
          // Bit 7 of a glyph row is the leftmost pixel: a row of 0x80 sets x = 0 alone.
          const bool set = ((glyph[static_cast<std::size_t>(y)] >> (7 - x)) & 1U) != 0;
          // Clear bits must show colour 0, so a match also proves that the text wiped the picture
          // behind it within its cell.
          same = picture.At(cell * 8 + x, row * 8 + y) == (set ? Screen::kTextColour : 0);
        }
      }
      if (same) {
        found = c;
      }
    }
    text += found == '\0' ? '#' : found;
  }
  return text;
}

// ---------------------------------------------------------------- the mode

TEST(ScreenMode, DrawingOnTheTextScreenIsAnIllegalFunctionCall) {
  Rig rig;
  Screen& screen = rig.services.screen;
  // The arguments are all in range, so the mode is the one thing that can make these calls fail.
  const std::vector<std::function<void()>> calls = {
      [&] {
        screen.DrawLine({0, 0}, {10, 10}, 1);
      },
      [&] {
        screen.DrawBox({0, 0}, {10, 10}, 1);
      },
      [&] {
        screen.DrawCircle({160, 100}, 10, 1);
      },
      [&] {
        screen.PaintRegion({160, 100}, 1, 1);
      },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(FailsWith(calls[i], kIllegalFunctionCall)) << "call " << i;
  }
  // Text and clearing are fine on the text screen; they draw nothing.
  screen.ClearScreen();
  screen.WriteText("text mode");
  EXPECT_EQ(Count(screen.picture(), 0), kScreenWidth * kScreenHeight);
}

TEST(ScreenMode, EnteringTheModeBlanksTheScreenAndShowsTheStartUpColours) {
  Rig rig;
  rig.services.screen.SetGraphicsMode();
  const Picture& picture = rig.services.screen.picture();
  EXPECT_TRUE(rig.services.screen.IsGraphicsMode());
  EXPECT_EQ(Count(picture, 0), kScreenWidth * kScreenHeight);
  // 11, 13 and 15 are the bright forms of palette 1's 3, 5 and 7. SetColors brightens only from
  // background 8 up, so on black this set comes from entering the mode.
  EXPECT_EQ(ShownColors(picture), (std::array<int, 4>{0, 11, 13, 15}));
  EXPECT_EQ(rig.Of(EventKind::kMode).size(), 1U);
}

TEST(ScreenMode, EnteringTheModeAgainChangesNothing) {
  GraphicsRig rig;
  rig.screen.SetColors(1, 1);
  rig.screen.DrawBox({10, 10}, {20, 20}, 2);
  // A copy is needed, because picture() returns a reference to the live picture and would be
  // compared with itself.
  const Picture before = rig.picture();

  rig.screen.SetGraphicsMode();

  EXPECT_EQ(rig.picture().pixels, before.pixels);
  EXPECT_EQ(rig.picture().version, before.version);
  EXPECT_EQ(ShownColors(rig.picture()), ShownColors(before));
  EXPECT_EQ(rig.Of(EventKind::kMode).size(), 1U) << "only the real entry is traced";
}

TEST(ScreenMode, ClearingEmptiesThePictureAndKeepsTheColours) {
  GraphicsRig rig;
  rig.screen.SetColors(4, 1);
  rig.screen.DrawBox({0, 0}, {319, 199}, 3);
  rig.screen.ClearScreen();
  EXPECT_EQ(Count(rig.picture(), 0), kScreenWidth * kScreenHeight);
  // Clearing writes colour number 0, which shows as the background 4 here, and leaves palette 1
  // with its 3, 5 and 7.
  EXPECT_EQ(ShownColors(rig.picture()), (std::array<int, 4>{4, 3, 5, 7}));
  EXPECT_EQ(rig.Of(EventKind::kClear).size(), 1U);
}

// ------------------------------------------------------------- the colours

TEST(ScreenColours, PalettesAndTheirBrightFormsFollowTheBackground) {
  // Worked by hand from the adapter's shades: palette 0 is green, red and
  // brown, palette 1 cyan, magenta and light grey; a background of 8 or more
  // brightens all three. Only the palette's lowest bit counts.
  struct Case {
    int background;
    int palette;
    std::array<std::uint32_t, 4> rgb;
  };
  const Case cases[] = {
      {0, 0, {0x000000, 0x00AA00, 0xAA0000, 0xAA5500}},
      {0, 1, {0x000000, 0x00AAAA, 0xAA00AA, 0xAAAAAA}},
      {1, 2, {0x0000AA, 0x00AA00, 0xAA0000, 0xAA5500}},
      {6, 3, {0xAA5500, 0x00AAAA, 0xAA00AA, 0xAAAAAA}},
      {7, 0, {0xAAAAAA, 0x00AA00, 0xAA0000, 0xAA5500}},
      {8, 0, {0x555555, 0x55FF55, 0xFF5555, 0xFFFF55}},
      {8, 1, {0x555555, 0x55FFFF, 0xFF55FF, 0xFFFFFF}},
      {12, 254, {0xFF5555, 0x55FF55, 0xFF5555, 0xFFFF55}},
      {15, 255, {0xFFFFFF, 0x55FFFF, 0xFF55FF, 0xFFFFFF}},
  };
  GraphicsRig rig;
  // One rig serves all cases, so each call must replace the whole setting: after background 8 the
  // bright shades appear, and going back below 8 would have to remove them.
  for (const Case& c : cases) {
    rig.screen.SetColors(c.background, c.palette);
    EXPECT_EQ(ShownRgb(rig.picture()), c.rgb)
        << "background " << c.background << ", palette " << c.palette;
  }
  const auto colors = rig.Of(EventKind::kColors);
  // The count matches the cases exactly, so entering the mode in the rig's constructor must not
  // trace a colours event.
  ASSERT_EQ(colors.size(), std::size(cases));
  EXPECT_EQ(colors.back().second.a, 15);
  EXPECT_EQ(colors.back().second.b, 1) << "the trace holds the bit that counts";
}

TEST(ScreenColours, SettingsAndColourNumbersOutOfRangeAreIllegal) {
  GraphicsRig rig;
  Screen& screen = rig.screen;
  // Each call breaks one limit by one and keeps the rest valid. The ranges are 0 to 15 for the
  // background, 0 to 255 for the palette, 0 to 3 for fill, border and drawing colours, and -32768
  // to 32767 for coordinates.
  const std::vector<std::function<void()>> calls = {
      [&] { screen.SetColors(-1, 0); },
      [&] { screen.SetColors(16, 0); },
      [&] { screen.SetColors(0, -1); },
      [&] { screen.SetColors(0, 256); },
      [&] {
        screen.DrawLine({0, 0}, {1, 1}, 4);
      },
      [&] {
        screen.DrawBox({0, 0}, {1, 1}, -1);
      },
      [&] {
        screen.DrawCircle({10, 10}, 5, 4);
      },
      [&] {
        screen.PaintRegion({10, 10}, 4, 1);
      },
      [&] {
        screen.PaintRegion({10, 10}, 1, 4);
      },
      [&] {
        screen.DrawLine({-32769, 0}, {1, 1}, 1);
      },
      [&] {
        screen.DrawBox({0, 0}, {1, 32768}, 1);
      },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(FailsWith(calls[i], kIllegalFunctionCall)) << "call " << i;
  }
  // The arguments are checked before drawing starts, so a refused call leaves no pixel behind.
  EXPECT_EQ(Count(rig.picture(), 0), kScreenWidth * kScreenHeight);
}

// ------------------------------------------------------------------- boxes

TEST(DrawBox, FillsBetweenTheCornersInEitherOrder) {
  for (const auto& [a, b] : std::vector<std::pair<Point, Point>>{
           {{120, 60}, {200, 140}}, {{200, 140}, {120, 60}}, {{120, 140}, {200, 60}}}) {
    GraphicsRig rig;
    rig.screen.DrawBox(a, b, 2);
    // Both corners belong to the box: 200 - 120 + 1 = 81 columns and 140 - 60 + 1 = 81 rows.
    EXPECT_EQ(Count(rig.picture(), 2), 81 * 81);
    EXPECT_EQ(BoundsOf(rig.picture(), 2), (Bounds{120, 60, 200, 140}));
  }
  GraphicsRig rig;
  rig.screen.DrawBox({1, 1}, {3, 2}, 3);
  EXPECT_EQ(Art(rig.picture(), 0, 0, 5, 4),
            (std::vector<std::string>{".....", ".333.", ".333.", "....."}));
}

TEST(DrawBox, IsCutOffAtTheEdges) {
  GraphicsRig rig;
  rig.screen.DrawBox({240, 150}, {320, 200}, 2);
  // Column 320 and row 200 are just off the screen, which leaves columns 240 to 319 and rows 150
  // to 199.
  EXPECT_EQ(Count(rig.picture(), 2), 80 * 50);
  EXPECT_EQ(BoundsOf(rig.picture(), 2), (Bounds{240, 150, 319, 199}));

  rig.screen.DrawBox({-50, -50}, {-1, 300}, 1);  // wholly off the screen
  rig.screen.DrawBox({400, 0}, {500, 10}, 1);
  EXPECT_EQ(Count(rig.picture(), 1), 0);
  rig.screen.DrawBox({-50, -50}, {0, 0}, 1);
  // Of this box only its last corner, (0, 0), is on the screen.
  EXPECT_EQ(Count(rig.picture(), 1), 1);
}

// ------------------------------------------------------------------- lines

TEST(DrawLine, EachOctantHasItsPixels) {
  struct Case {
    Point from;
    Point to;
    std::vector<std::string> art;  // the 7 x 7 pixels around (3, 3)
  };
  // Where the slope is 3 to 1, the sideways step comes right after the pixel at the left end. So
  // (3, 3) to (6, 4) colours (3, 3), (4, 4), (5, 4), (6, 4), while (3, 3) to (0, 4) colours (0,
  // 4), (1, 3), (2, 3), (3, 3). Rounding to the nearest row would give other pixels.
  const std::vector<Case> cases = {
      {{3, 3},
       {6, 4},
       {".......", ".......", ".......", "...1...", "....111", ".......", "......."}},
      {{3, 3},
       {6, 2},
       {".......", ".......", "....111", "...1...", ".......", ".......", "......."}},
      {{3, 3},
       {0, 4},
       {".......", ".......", ".......", ".111...", "1......", ".......", "......."}},
      {{3, 3},
       {0, 2},
       {".......", ".......", "1......", ".111...", ".......", ".......", "......."}},
      {{3, 3},
       {4, 6},
       {".......", ".......", ".......", "...1...", "....1..", "....1..", "....1.."}},
      {{3, 3},
       {4, 0},
       {"....1..", "....1..", "....1..", "...1...", ".......", ".......", "......."}},
      {{3, 3},
       {2, 6},
       {".......", ".......", ".......", "...1...", "...1...", "...1...", "..1...."}},
      {{3, 3},
       {2, 0},
       {"..1....", "...1...", "...1...", "...1...", ".......", ".......", "......."}},
      {{3, 3},
       {6, 6},
       {".......", ".......", ".......", "...1...", "....1..", ".....1.", "......1"}},
      {{3, 3},
       {0, 6},
       {".......", ".......", ".......", "...1...", "..1....", ".1.....", "1......"}},
      {{1, 3},
       {5, 3},
       {".......", ".......", ".......", ".11111.", ".......", ".......", "......."}},
      {{3, 1},
       {3, 5},
       {".......", "...1...", "...1...", "...1...", "...1...", "...1...", "......."}},
      {{3, 3},
       {3, 3},
       {".......", ".......", ".......", "...1...", ".......", ".......", "......."}},
  };
  for (const Case& c : cases) {
    // Swapping the ends must give the same pixels, so the rounding may not depend on the direction
    // in which a line is asked for.
    for (const bool reversed : {false, true}) {
      GraphicsRig rig;
      rig.screen.DrawLine(reversed ? c.to : c.from, reversed ? c.from : c.to, 1);
      EXPECT_EQ(Art(rig.picture(), 0, 0, 7, 7), c.art)
          << "(" << c.from.x << ", " << c.from.y << ") to (" << c.to.x << ", " << c.to.y << ")"
          << (reversed ? " reversed" : "");
    }
  }
}

TEST(DrawLine, LongLinesAreUnbrokenWithOnePixelPerStep) {
  // A fixed seed gives the same 300 lines in each run, so a failure can be repeated.
  std::uint32_t state = 12345;
  const auto next = [&state](int limit) {
    state = state * 1103515245U + 12345U;
    // The low bits of a generator modulo 2^32 repeat after short cycles, so they are shifted out
    // before the remainder is taken.
    return static_cast<int>((state >> 8U) % static_cast<std::uint32_t>(limit));
  };
  for (int n = 0; n < 300; ++n) {
    const Point a{next(kScreenWidth), next(kScreenHeight)};
    const Point b{next(kScreenWidth), next(kScreenHeight)};
    GraphicsRig rig;
    rig.screen.DrawLine(a, b, 3);
    const Picture& picture = rig.picture();
    const int dx = std::abs(b.x - a.x);
    const int dy = std::abs(b.y - a.y);
    // A line with dx = 10 and dy = 4 has 11 pixels. Together with the loop below, which finds a
    // pixel at each step, this count proves that no step has two.
    ASSERT_EQ(Count(picture, 3), std::max(dx, dy) + 1);
    ASSERT_EQ(picture.At(a.x, a.y), 3);
    ASSERT_EQ(picture.At(b.x, b.y), 3);
    // Each pixel but the last touches a pixel one step further along.
    const bool by_column = dx > dy;
    int previous = -1;
    const int steps = std::max(dx, dy);
    const int origin = by_column ? std::min(a.x, b.x) : std::min(a.y, b.y);
    // Walks the longer direction and looks across it for the pixel; across stays -1 when there is
    // none. Neighbouring steps may differ by one, so a diagonal contact counts as unbroken.
    for (int i = 0; i <= steps; ++i) {
      int across = -1;
      for (int j = 0; j < (by_column ? kScreenHeight : kScreenWidth); ++j) {
        const int x = by_column ? origin + i : j;
        const int y = by_column ? j : origin + i;
        if (picture.At(x, y) == 3) {
          across = j;
        }
      }
      ASSERT_GE(across, 0) << "no pixel at step " << i;
      if (previous >= 0) {
        ASSERT_LE(std::abs(across - previous), 1) << "a gap at step " << i;
      }
      previous = across;
    }
  }
}

TEST(DrawLine, IsCutOffAtTheEdgesWithoutWrapping) {
  GraphicsRig rig;
  rig.screen.DrawLine({-5, -5}, {5, 5}, 1);
  // Of the eleven pixels from -5 to 5, those from 0 to 5 are on the screen.
  EXPECT_EQ(Count(rig.picture(), 1), 6);
  EXPECT_EQ(BoundsOf(rig.picture(), 1), (Bounds{0, 0, 5, 5}));

  rig.screen.DrawLine({315, 100}, {330, 100}, 2);
  EXPECT_EQ(Count(rig.picture(), 2), 5);
  EXPECT_EQ(BoundsOf(rig.picture(), 2), (Bounds{315, 100, 319, 100}));

  // From one far corner of the coordinate range to the other: only the
  // part on the screen is walked.
  rig.screen.ClearScreen();
  rig.screen.DrawLine({-32768, -32768}, {32767, 32767}, 3);
  // The line is the diagonal x = y, and the screen's 200 rows limit it to (0, 0) to (199, 199).
  EXPECT_EQ(Count(rig.picture(), 3), 200);
  for (int k = 0; k < kScreenHeight; ++k) {
    ASSERT_EQ(rig.picture().At(k, k), 3) << k;
  }
}

// ----------------------------------------------------------------- circles

TEST(DrawCircle, SmallCirclesHaveTheirPixels) {
  GraphicsRig rig;
  // An aspect of 1 switches the squeeze off, so width and height are equal.
  rig.screen.DrawCircle({3, 3}, 2.0F, 1, {}, {}, 1.0F);
  EXPECT_EQ(Art(rig.picture(), 1, 1, 5, 5),
            (std::vector<std::string>{".111.", "1...1", "1...1", "1...1", ".111."}));

  rig.screen.ClearScreen();
  rig.screen.DrawCircle({3, 3}, 3.0F, 1, {}, {}, 1.0F);
  EXPECT_EQ(Art(rig.picture(), 0, 0, 7, 7),
            (std::vector<std::string>{"..111..", ".1...1.", "1.....1", "1.....1", "1.....1",
                                      ".1...1.", "..111.."}));

  // The default squeeze: the vertical offsets 3 and 2 both become 2.
  rig.screen.ClearScreen();
  // 3 x 213/256 is 2.496 and 2 x 213/256 is 1.66, and both round to 2.
  rig.screen.DrawCircle({3, 3}, 3.0F, 1);
  EXPECT_EQ(Art(rig.picture(), 0, 0, 7, 7),
            (std::vector<std::string>{".......", ".11111.", "1.....1", "1.....1", "1.....1",
                                      ".11111.", "......."}));

  rig.screen.ClearScreen();
  rig.screen.DrawCircle({3, 3}, 0.4F, 1);  // rounds to radius 0: one pixel
  EXPECT_EQ(Count(rig.picture(), 1), 1);
  EXPECT_EQ(rig.picture().At(3, 3), 1);
}

TEST(DrawCircle, EachRadiusReachesItsSqueezedHeight) {
  struct Case {
    float radius;
    std::optional<float> aspect;
    int across;  // pixels to the left and right of the centre
    int up;      // pixels above and below
  };
  // Without an aspect the height is the radius times 213/256: 65 gives 54.08, so 54. An aspect up
  // to 1 scales the height, as 40 at 0.5 is 20 high; above 1 it divides the width instead, as 40
  // at 4 is 10 wide. An aspect of 0 leaves a flat line.
  const std::vector<Case> cases = {
      {100, {}, 100, 83}, {65, {}, 65, 54},   {60, {}, 60, 50},  {30, {}, 30, 25},
      {20, {}, 20, 17},   {10, {}, 10, 8},    {10, 2.0F, 5, 10}, {10, 1.0F, 10, 10},
      {40, 0.5F, 40, 20}, {40, 4.0F, 10, 40}, {40, 0.0F, 40, 0},
  };
  for (const Case& c : cases) {
    GraphicsRig rig;
    rig.screen.DrawCircle({160, 100}, c.radius, 2, {}, {}, c.aspect);
    EXPECT_EQ(BoundsOf(rig.picture(), 2),
              (Bounds{160 - c.across, 100 - c.up, 160 + c.across, 100 + c.up}))
        << "radius " << c.radius << ", aspect " << c.aspect.value_or(-1);
  }
  // 128 x 213/256 is 106.5, a half, which rounds up.
  GraphicsRig rig;
  // The centre is at row 110 to keep the top on the screen, at row 3; from row 100 it would be cut
  // off.
  rig.screen.DrawCircle({160, 110}, 128, 2);
  EXPECT_EQ(BoundsOf(rig.picture(), 2).top, 110 - 107);
}

TEST(DrawCircle, ShapesAreMirrorSymmetricAboutTheirCentre) {
  for (const float radius : {1.0F, 7.0F, 10.0F, 30.0F, 65.0F, 99.0F}) {
    for (const std::optional<float> aspect :
         {std::optional<float>{}, std::optional<float>{2.0F}, std::optional<float>{0.3F}}) {
      GraphicsRig rig;
      rig.screen.DrawCircle({160, 100}, radius, 1, {}, {}, aspect);
      const Picture& picture = rig.picture();
      // These ranges stay on the screen on both sides of the centre, rows 1 to 199 and columns 10
      // to 310, and hold the largest circle, of radius 99, completely.
      for (int dy = -99; dy <= 99; ++dy) {
        for (int dx = -150; dx <= 150; ++dx) {
          const int here = picture.At(160 + dx, 100 + dy);
          ASSERT_EQ(here, picture.At(160 - dx, 100 + dy)) << radius << " at " << dx << ", " << dy;
          ASSERT_EQ(here, picture.At(160 + dx, 100 - dy)) << radius << " at " << dx << ", " << dy;
        }
      }
    }
  }
}

TEST(DrawCircle, TheSmileArcPassesStraightBelowItsCentre) {
  GraphicsRig rig;
  // Angles grow counter-clockwise from the right, so 1.5 pi, the middle of this arc, points
  // straight down. The squeeze turns 60 into 50, which puts the lowest pixel on row 150.
  rig.screen.DrawCircle({160, 100}, 60, 2, PiTimes(1.1), PiTimes(1.9));
  const Picture& picture = rig.picture();
  EXPECT_EQ(picture.At(160, 150), 2) << "straight below";
  EXPECT_EQ(picture.At(160, 50), 0) << "straight above";
  EXPECT_EQ(picture.At(100, 100), 0);
  EXPECT_EQ(picture.At(220, 100), 0);
  const Bounds bounds = BoundsOf(picture, 2);
  // Its ends lie 18 degrees below the horizontal: 60 cos 18 = 57 to either
  // side, 60 sin 18 = 18.5 before the squeeze.
  EXPECT_EQ(bounds.left, 160 - 57);
  EXPECT_EQ(bounds.right, 160 + 57);
  // The ends lie 18.5 x 213/256, about 15.4, below the centre, so nothing is drawn at row 114 or
  // above.
  EXPECT_GT(bounds.top, 100 + 14);
  EXPECT_EQ(bounds.bottom, 150);
  for (int dx = 0; dx <= 60; ++dx) {
    for (int y = 0; y < kScreenHeight; ++y) {
      ASSERT_EQ(picture.At(160 + dx, y), picture.At(160 - dx, y)) << dx << ", " << y;
    }
  }
}

TEST(DrawCircle, ArcsRunCounterClockwiseAndThroughZero) {
  GraphicsRig full;
  full.screen.DrawCircle({160, 100}, 40, 1);
  GraphicsRig whole_arc;
  whole_arc.screen.DrawCircle({160, 100}, 40, 1, 0.0F, kTwoPiF);
  // Start and end are the same direction here, and this must not be taken for an arc of no length.
  EXPECT_EQ(whole_arc.picture().pixels, full.picture().pixels) << "0 to 2 pi is the circle";

  // From 3/2 pi on through 0 to 1/2 pi: the right half.
  GraphicsRig right;
  // A start greater than the end means that the arc passes through 0. The top and bottom pixels
  // checked below are its two ends, and both are drawn.
  right.screen.DrawCircle({160, 100}, 40, 1, PiTimes(1.5), PiTimes(0.5), 1.0F);
  EXPECT_EQ(right.picture().At(200, 100), 1);
  EXPECT_EQ(right.picture().At(160, 60), 1);
  EXPECT_EQ(right.picture().At(160, 140), 1);
  EXPECT_EQ(right.picture().At(120, 100), 0);
  EXPECT_EQ(BoundsOf(right.picture(), 1), (Bounds{160, 60, 200, 140}));

  // The first quarter is the upper right: counter-clockwise as seen.
  GraphicsRig quarter;
  quarter.screen.DrawCircle({160, 100}, 40, 1, 0.0F, PiTimes(0.5), 1.0F);
  // Rows grow downwards while angles turn upwards, so the first quarter covers rows 60 to 100,
  // above the centre.
  EXPECT_EQ(BoundsOf(quarter.picture(), 1), (Bounds{160, 60, 200, 100}));
}

TEST(DrawCircle, AnglesAndSizesOutOfRangeAreIllegal) {
  GraphicsRig rig;
  Screen& screen = rig.screen;
  const float nan = std::nanf("");
  // The limits are 0 to 2 pi for either angle, also when only the end is given, and no negative
  // radius or aspect. NaN has cases of its own, because it compares false with everything and
  // would slip through a test such as x < 0 || x > limit.
  const std::vector<std::function<void()>> calls = {
      [&] {
        screen.DrawCircle({160, 100}, 10, 1, -0.01F, 1.0F);
      },
      [&] {
        screen.DrawCircle({160, 100}, 10, 1, 1.0F, 6.2832F);
      },
      [&] {
        screen.DrawCircle({160, 100}, 10, 1, nan, 1.0F);
      },
      [&] {
        screen.DrawCircle({160, 100}, 10, 1, {}, 7.0F);
      },
      [&] {
        screen.DrawCircle({160, 100}, -1, 1);
      },
      [&] {
        screen.DrawCircle({160, 100}, nan, 1);
      },
      [&] {
        screen.DrawCircle({160, 100}, 40000, 1);
      },
      [&] {
        screen.DrawCircle({160, 100}, 10, 1, {}, {}, -1.0F);
      },
      [&] {
        screen.DrawCircle({160, 100}, 10, 1, {}, {}, nan);
      },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(FailsWith(calls[i], kIllegalFunctionCall)) << "call " << i;
  }
  EXPECT_EQ(Count(rig.picture(), 1), 0);
  screen.DrawCircle({160, 100}, 10, 1, 0.0F, kTwoPiF);  // 2 pi itself is allowed
  EXPECT_GT(Count(rig.picture(), 1), 0);
}

TEST(DrawCircle, IsCutOffAtTheEdgesWithoutWrapping) {
  GraphicsRig rig;
  rig.screen.DrawCircle({0, 0}, 10, 1, {}, {}, 1.0F);
  const Picture& picture = rig.picture();
  EXPECT_EQ(picture.At(10, 0), 1);
  EXPECT_EQ(picture.At(0, 10), 1);
  EXPECT_EQ(BoundsOf(picture, 1), (Bounds{0, 0, 10, 10}));

  GraphicsRig big;
  // With the squeeze undone, a corner of the screen lies about 160 across and 120 up from the
  // centre, a distance of 200. That is less than 250, so the whole outline is outside.
  big.screen.DrawCircle({160, 100}, 250, 3);  // around the whole screen
  EXPECT_EQ(Count(big.picture(), 3), 0);
}

// ------------------------------------------------------------------- fills

TEST(PaintRegion, StartedOnTheBorderColourOrOffTheScreenChangesNothing) {
  GraphicsRig rig;
  rig.screen.DrawCircle({160, 100}, 30, 2);
  const Picture before = rig.picture();
  rig.screen.PaintRegion({190, 100}, 2, 2);  // on the outline
  rig.screen.PaintRegion({-1, 100}, 2, 2);
  rig.screen.PaintRegion({320, 100}, 2, 2);
  rig.screen.PaintRegion({160, 200}, 2, 2);
  EXPECT_EQ(rig.picture().pixels, before.pixels);
  // The version is compared too, so a fill that does nothing must not mark the picture as changed.
  EXPECT_EQ(rig.picture().version, before.version);
}

TEST(PaintRegion, FillsExactlyTheInsideOfATriangle) {
  GraphicsRig rig;
  rig.screen.DrawLine({100, 140}, {220, 140}, 2);
  rig.screen.DrawLine({100, 140}, {160, 60}, 2);
  rig.screen.DrawLine({160, 60}, {220, 140}, 2);
  // Each row of the outline runs from its left side to its right side.
  std::vector<std::pair<int, int>> sides;
  // The sides are measured before the fill, since afterwards the outline and the inside have the
  // same colour.
  for (int y = 60; y <= 140; ++y) {
    const Bounds row = [&] {
      Bounds b;
      for (int x = 0; x < kScreenWidth; ++x) {
        if (rig.picture().At(x, y) == 2) {
          b.left = std::min(b.left, x);
          b.right = std::max(b.right, x);
        }
      }
      return b;
    }();
    sides.emplace_back(row.left, row.right);
  }
  // Row 100 is halfway between the apex at row 60 and the base at row 140, so the sides are
  // halfway too, at 160 - 30 and 160 + 30.
  EXPECT_EQ(sides[40], (std::pair<int, int>{130, 190}));

  rig.screen.PaintRegion({160, 100}, 2, 2);

  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const bool inside = y >= 60 && y <= 140 &&
                          x >= sides[static_cast<std::size_t>(y - 60)].first &&
                          x <= sides[static_cast<std::size_t>(y - 60)].second;
      ASSERT_EQ(rig.picture().At(x, y), inside ? 2 : 0) << x << ", " << y;
    }
  }
}

TEST(PaintRegion, RunsOverASmallerDiscOfAnotherColour) {
  GraphicsRig rig;
  rig.screen.DrawCircle({160, 100}, 30, 2);
  rig.screen.PaintRegion({160, 100}, 2, 2);
  rig.screen.DrawCircle({160, 100}, 65, 1);
  // Only the border colour stops a fill. The disc of colour 2 is neither border nor edge, so it is
  // painted over although the fill starts inside it.
  rig.screen.PaintRegion({160, 100}, 1, 1);

  GraphicsRig alone;
  alone.screen.DrawCircle({160, 100}, 65, 1);
  alone.screen.PaintRegion({160, 100}, 1, 1);
  EXPECT_EQ(Count(rig.picture(), 2), 0);
  EXPECT_EQ(rig.picture().pixels, alone.picture().pixels) << "as if the small disc was not there";
}

TEST(PaintRegion, IsBoundedByTheEdgesOfTheScreen) {
  GraphicsRig rig;
  rig.screen.PaintRegion({319, 199}, 3, 3);
  EXPECT_EQ(Count(rig.picture(), 3), kScreenWidth * kScreenHeight);

  GraphicsRig split;
  split.screen.DrawLine({100, 0}, {100, 199}, 1);
  split.screen.PaintRegion({0, 0}, 1, 1);
  // Columns 0 to 99 are painted, and the line itself adds column 100.
  EXPECT_EQ(Count(split.picture(), 1), 101 * kScreenHeight);
  EXPECT_EQ(BoundsOf(split.picture(), 1), (Bounds{0, 0, 100, 199}));
}

TEST(PaintRegion, DoesNotLeakThroughTheCornersOfADiagonal) {
  GraphicsRig rig;
  rig.screen.DrawLine({0, 0}, {199, 199}, 1);
  // The pixels of this line touch only at their corners. A fill that also stepped diagonally would
  // pass between them, so it may spread just up, down, left and right.
  rig.screen.PaintRegion({150, 10}, 1, 1);
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      ASSERT_EQ(rig.picture().At(x, y), x >= y ? 1 : 0) << x << ", " << y;
    }
  }
}

TEST(PaintRegion, AFillColourApartFromTheBorderCoversEveryColourInside) {
  GraphicsRig rig;
  // A frame of colour 1 holding a wall of the fill colour and specks of 3.
  rig.screen.DrawLine({10, 10}, {50, 10}, 1);
  rig.screen.DrawLine({10, 50}, {50, 50}, 1);
  rig.screen.DrawLine({10, 10}, {10, 50}, 1);
  rig.screen.DrawLine({50, 10}, {50, 50}, 1);
  rig.screen.DrawLine({30, 11}, {30, 49}, 2);
  rig.screen.DrawBox({40, 40}, {42, 42}, 3);
  rig.screen.PaintRegion({20, 20}, 2, 1);
  // The inside runs from 11 to 49 both ways, 39 pixels. A fill that took pixels of its own colour
  // as done would stop at the wall in column 30 and leave the right part empty.
  EXPECT_EQ(Count(rig.picture(), 2), 39 * 39);
  EXPECT_EQ(BoundsOf(rig.picture(), 2), (Bounds{11, 11, 49, 49}));
  // The frame is 41 pixels wide and high; its four sides share the corners, which makes 4 x 40.
  EXPECT_EQ(Count(rig.picture(), 1), 4 * 40);

  // Filling with the colour that is already there ends, and changes nothing.
  GraphicsRig empty;
  // Here the fill cannot tell painted pixels from unpainted ones by their colour, so it must not
  // depend on that to come to an end.
  empty.screen.PaintRegion({5, 5}, 0, 1);
  EXPECT_EQ(Count(empty.picture(), 0), kScreenWidth * kScreenHeight);
}

// -------------------------------------------------------------------- text

TEST(ScreenText, EveryPrintableCharacterHasAShapeOfItsOwn) {
  std::vector<Glyph> seen;
  for (char c = kFirstGlyph; c <= kLastGlyph; ++c) {
    const Glyph& glyph = GlyphFor(c);
    if (c != ' ') {
      EXPECT_NE(glyph, Glyph{}) << "'" << c << "' is blank";
    }
    // TextAt relies on this, as it takes the first glyph that matches.
    for (const Glyph& other : seen) {
      EXPECT_NE(glyph, other) << "'" << c << "' looks like an earlier character";
    }
    seen.push_back(glyph);
  }
  EXPECT_EQ(GlyphFor(' '), Glyph{});
  EXPECT_EQ(GlyphFor('\t'), GlyphFor('?'));
  // This is a negative number where char is signed, so the lookup has to catch values on both
  // sides of the printable range.
  EXPECT_EQ(GlyphFor(static_cast<char>(200)), GlyphFor('?'));
}

TEST(ScreenText, IsWrittenInColourThreeAtTheCursorOverThePicture) {
  GraphicsRig rig;
  rig.screen.DrawBox({0, 0}, {319, 199}, 1);
  rig.screen.ClearScreen();
  // The box is drawn again after clearing, so that the text is written over colour 1 and not over
  // an empty screen.
  rig.screen.DrawBox({0, 0}, {319, 199}, 1);
  rig.screen.WriteText("*Break*");
  EXPECT_EQ(TextAt(rig.picture(), 0, 0, 7), "*Break*");
  // Seven characters of 8 pixels end at column 55, so column 56 is the first one untouched.
  EXPECT_EQ(rig.picture().At(56, 0), 1) << "the picture goes on after the text";
  EXPECT_EQ(rig.screen.text_column(), 7);
  rig.screen.NewLine();
  rig.screen.WriteText("Hit any key to return to system");
  EXPECT_EQ(TextAt(rig.picture(), 1, 0, 31), "Hit any key to return to system");
  EXPECT_EQ(Count(rig.picture(), 2), 0);

  rig.screen.ClearScreen();
  EXPECT_EQ(rig.screen.text_row(), 0);
  EXPECT_EQ(rig.screen.text_column(), 0);
}

TEST(ScreenText, WrapsAtFortyColumnsAndScrollsBelowTheLastRow) {
  GraphicsRig rig;
  rig.screen.WriteText(std::string(40, 'a') + "b");
  EXPECT_EQ(TextAt(rig.picture(), 0, 38, 2), "aa");
  // The 41st character goes to the start of the next row, and the cell after it is still blank.
  EXPECT_EQ(TextAt(rig.picture(), 1, 0, 2), "b ");
  EXPECT_EQ(rig.screen.text_row(), 1);

  rig.screen.ClearScreen();
  for (int line = 0; line < 26; ++line) {
    rig.screen.WriteText("line " + std::string(1, static_cast<char>('A' + line)));
    // No new line follows the last text, so 26 lines on 25 rows scroll exactly once: A is lost, B
    // is on row 0 and Z on row 24.
    if (line < 25) {
      rig.screen.NewLine();
    }
  }
  EXPECT_EQ(rig.screen.text_row(), 24);
  EXPECT_EQ(TextAt(rig.picture(), 0, 0, 6), "line B") << "the first line went off the top";
  EXPECT_EQ(TextAt(rig.picture(), 23, 0, 6), "line Y");
  EXPECT_EQ(TextAt(rig.picture(), 24, 0, 6), "line Z");
}

TEST(ScreenText, TheEndingTextsAppearOnTheGraphicsScreen) {
  // The break ends the show in its first round, and the key delay supplies the key that the
  // closing prompt waits for.
  Rig rig(VirtualOptions{.break_at_round = 1, .key_delay = testing::Seconds(1.0)});
  // The mode has to be on before the show ends, because text written on the text screen leaves no
  // pixels for TextAt to read.
  rig.services.screen.SetGraphicsMode();
  EXPECT_EQ(PlayShow(rig.services), kExitNormal);
  const Picture& picture = rig.services.screen.picture();
  EXPECT_EQ(TextAt(picture, 0, 0, 7), "*Break*");
  EXPECT_EQ(TextAt(picture, 1, 0, 31), "Hit any key to return to system");
}

}  // namespace
}  // namespace keyshow
