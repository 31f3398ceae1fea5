#include "services/screen.hpp"

#include <string>

#include "services/run_end.hpp"

namespace keyshow {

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
    throw FatalError(kIllegalFunctionCall, "SetGraphicsMode: " + why);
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
  picture_.background = background;
  picture_.palette = palette & 1;
  picture_.startup_colors = false;
  ++picture_.version;
  machine_.Record(Event{.kind = EventKind::kColors, .a = background, .b = palette & 1});
}

// Drawing services: built with the graphics screen.
void Screen::DrawLine(Point /*from*/, Point /*to*/, int /*colour*/) {}
void Screen::DrawBox(Point /*corner*/, Point /*other_corner*/, int /*colour*/) {}
void Screen::DrawCircle(Point /*centre*/, float /*radius*/, int /*colour*/,
                        std::optional<float> /*start_angle*/, std::optional<float> /*end_angle*/,
                        std::optional<float> /*aspect*/) {}
void Screen::PaintRegion(Point /*start*/, int /*fill_colour*/, int /*border_colour*/) {}

void Screen::WriteText(std::string_view text) { text_column_ += static_cast<int>(text.size()); }

void Screen::NewLine() {
  text_column_ = 0;
  ++text_row_;
}

}  // namespace keyshow
