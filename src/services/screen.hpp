// The graphics screen: the picture of colour numbers, the mode, the two
// colour settings, the drawing services and text on the graphics screen.
#pragma once

#include <optional>
#include <string_view>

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

  // Text at the text cursor, in colour 3 once the graphics mode is on.
  void WriteText(std::string_view text);
  void NewLine();

  [[nodiscard]] bool IsGraphicsMode() const { return graphics_mode_; }
  [[nodiscard]] const Picture& picture() const { return picture_; }

 private:
  Machine& machine_;
  Picture picture_;
  bool graphics_mode_ = false;
  int text_column_ = 0;
  int text_row_ = 0;
};

}  // namespace keyshow
