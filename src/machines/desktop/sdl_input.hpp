// The desktop's input events in the input rules' form: SDL's key, mouse,
// touch and focus events, and X's own key events where SDL runs on X11 (the
// keys down at the focus, Ctrl as it was at a press, every key release).
// The rules decide what counts; this only translates.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

#include "machine/input_rules.hpp"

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
  KeyStroke Press(const SDL_KeyboardEvent& key);
  void OnSystemEvent(const SDL_SysWMmsg& message);
  PointerEvent Pointer(PointerKind kind, int id, Uint32 window, double x, double y,
                       bool normalized) const;

  InputRules& rules_;
  // Whether Ctrl was down at the X key press that SDL's next key-down comes
  // from, where X told. SDL's modifier state follows the key events SDL
  // delivered: a Ctrl release it lost (under X11 it drops a release that it
  // takes for the start of an auto-repeat) leaves Ctrl "held" until Ctrl is
  // pressed again, and a burst of taps would then make Pause a Ctrl+Break.
  // X says with each key press which modifiers were down at that moment, as
  // the server saw them. Each of SDL's key-downs follows the X key press it
  // comes from, so any other X event in between clears this. Elsewhere
  // (Wayland, where the compositor itself sends SDL the modifiers, and a
  // key press an input method took, such as a dead key's) SDL's state
  // stands.
  std::optional<bool> ctrl_at_x_press_;
  int fingers_down_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// The key of an X key code, on the evdev key codes that X servers on Linux
// use (Xorg, Xvfb, Xwayland): the X key code less 8 is the kernel's code.
KeyPlace PlaceOfXKeyCode(unsigned keycode);

}  // namespace keyshow
