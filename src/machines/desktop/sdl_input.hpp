// The desktop's input events in the input rules' form: SDL's key, mouse,
// touch and focus events, and X's own key events where SDL runs on X11 (the
// keys down at the focus, Ctrl as it was at a press, every key release).
#pragma once

#include <SDL.h>

#include <cstdint>

#include "machine/input_rules.hpp"
#include "machines/desktop/key_map.hpp"

namespace keyshow {

class SdlInput {
 public:
  explicit SdlInput(InputRules& rules) : rules_(rules) {}

  // One SDL event at `now` (nanoseconds); events of other kinds are let be.
  InputRules::Outcome OnEvent(const SDL_Event& event, std::int64_t now);

  // The size that pointer positions are measured against when SDL has no
  // window of the event's id (a test's events).
  void set_size_without_window(int width, int height) {
    width_ = width;
    height_ = height;
  }

 private:
  void OnSystemEvent(const SDL_SysWMmsg& message);
  PointerEvent Pointer(PointerKind kind, int id, Uint32 window, double x, double y,
                       bool normalized) const;

  InputRules& rules_;
  CtrlAtPress ctrl_at_press_;
  int fingers_down_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace keyshow
