// The graphics screen: the picture of colour numbers, the mode, the two
// colour settings, the drawing services and text on the graphics screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "machine/machine.hpp"
#include "machine/picture.hpp"

namespace keyshow {

// A pixel position: x from 0 (left) to 319, y from 0 (top) to 199. Drawing
// outside the picture is cut off at its edges.
struct Point {
  int x = 0;
  int y = 0;
};

class Screen {
 public:
  explicit Screen(Machine& machine) : machine_(machine) {}

  // Enters the 320 x 200 four-colour mode; does nothing when it is on.
  void SetGraphicsMode();
  // Every pixel becomes colour 0; the text cursor goes to the top left.
  void ClearScreen();
  void SetColors(int background, int palette);

  // A straight line, both end points included.
  void DrawLine(Point from, Point to, int colour);
  // A filled rectangle, both corners included, in either order.
  void DrawBox(Point corner, Point other_corner, int colour);
  // The outline of a circle, an ellipse or an arc. Angles are in radians,
  // counter-clockwise from the right, 0 to 2 pi; without an aspect ratio
  // the shape looks round on the 4:3 display.
  void DrawCircle(Point centre, float radius, int colour, std::optional<float> start_angle = {},
                  std::optional<float> end_angle = {}, std::optional<float> aspect = {});
  // Fills the region around start bounded by the border colour.
  void PaintRegion(Point start, int fill_colour, int border_colour);

  // Text at the text cursor, in colour 3 once the graphics mode is on: 40
  // columns by 25 rows of 8 x 8 characters. Text wraps at the right edge,
  // and a line below the last row moves the picture up by one row.
  void WriteText(std::string_view text);
  void NewLine();

  static constexpr int kTextColumns = kScreenWidth / 8;
  static constexpr int kTextRows = kScreenHeight / 8;
  static constexpr int kTextColour = 3;

  [[nodiscard]] bool IsGraphicsMode() const { return graphics_mode_; }
  [[nodiscard]] const Picture& picture() const { return picture_; }
  [[nodiscard]] int text_column() const { return text_column_; }
  [[nodiscard]] int text_row() const { return text_row_; }

 private:
  // A run of a fill still to look at: row y, from column left.
  struct FillSeed {
    std::int16_t x;
    std::int16_t y;
  };

  // Fails with "Illegal function call" unless the graphics mode is on and
  // the colour is a colour number.
  void CheckDrawing(const char* service, int colour) const;
  void Plot(int x, int y, std::uint8_t colour) {
    if (x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight) {
      picture_.pixels[static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x)] =
          colour;
    }
  }
  template <bool kTrackVisits>
  void Fill(Point start, std::uint8_t fill, std::uint8_t border);
  void DrawGlyph(char c);
  void ScrollText();

  Machine& machine_;
  Picture picture_;
  bool graphics_mode_ = false;
  int text_column_ = 0;
  int text_row_ = 0;
  // The fill's work list and, when the fill colour differs from the border
  // colour, the pixels it has reached; kept from fill to fill.
  std::vector<FillSeed> fill_work_;
  std::vector<std::uint8_t> fill_visited_;
};

}  // namespace keyshow
