// The graphics screen: the picture of colour numbers, the mode, the two
// colour settings, the drawing services and text on the graphics screen.
#pragma once

#include <string_view>

#include "machine/machine.hpp"
#include "machine/picture.hpp"

namespace keyshow {

class Screen {
 public:
  explicit Screen(Machine& machine) : machine_(machine) {}

  // Enters the 320 x 200 four-colour mode; does nothing when it is on.
  void SetGraphicsMode();
  // Every pixel becomes colour 0; the text cursor goes to the top left.
  void ClearScreen();
  void SetColors(int background, int palette);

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
