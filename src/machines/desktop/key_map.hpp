// The desktop keyboard in the input rules' form: SDL's keys as key presses,
// X's key codes as places, and Ctrl as it really was at a press.
#pragma once

#include <SDL.h>

#include <optional>

#include "machine/input_rules.hpp"
#include "machine/key.hpp"

namespace keyshow {

// A key press as SDL gives it: its scan code is the key's place, and its
// key code the character of the US layout's unshifted key, or a code point
// of another layout's; Shift and Caps Lock are applied here as the US layout
// applies them. `mod` is the modifier state at the press.
KeyStroke PressFor(SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod);

// The buffer entry for one key press (not an auto-repeat), by the input
// rules, or none.
inline std::optional<Key> KeyFor(SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod) {
  return BufferEntryFor(PressFor(scancode, sym, mod));
}

// Ctrl held with the Pause/Break key.
inline bool IsBreak(SDL_Scancode scancode, Uint16 mod) {
  return IsBreak(PressFor(scancode, SDLK_UNKNOWN, mod));
}

// Whether Ctrl is really down at a key press. SDL's modifier state follows
// the key events SDL delivered: a Ctrl release it lost (under X11 it drops
// a release that it takes for the start of an auto-repeat) leaves Ctrl
// "held" until Ctrl is pressed again, and a burst of taps would then make
// Pause a Ctrl+Break. X says with each key press which modifiers were down
// at that moment, as the server saw them; that is the answer wherever it
// is told. Matched to SDL's key-downs by the order of events: each of
// SDL's key-downs follows the X key press it comes from. Elsewhere (Wayland, where the compositor
// itself sends SDL the modifiers) SDL's state stands.
class CtrlAtPress {
 public:
  // An X key press, and whether Ctrl was down at it.
  void OnPress(bool ctrl) { ctrl_ = ctrl; }
  // Any other X event.
  void OnOtherEvent() { ctrl_.reset(); }
  // Feeds X's events from SDL's window-system event; others are ignored.
  void OnSystemEvent(const SDL_SysWMmsg& message);

  // For each of SDL's key-downs: its modifier state `mod`, with Ctrl as the
  // window system saw it at the press that key-down comes from.
  Uint16 TakeModifiers(Uint16 mod);

 private:
  std::optional<bool> ctrl_;
};

// The key of an X key code, on the evdev key codes that X servers on Linux
// use (Xorg, Xvfb, Xwayland): the X key code less 8 is the kernel's code.
KeyPlace PlaceOfXKeyCode(unsigned keycode);

// The keys down in an X keymap (Xlib's layout: bit k % 8 of byte k / 8 for
// key code k), as places.
HeldPlaces PlacesOfXKeymap(const char (&keys)[32]);

}  // namespace keyshow
