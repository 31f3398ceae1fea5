// What the desktop keyboard gives the show: the entries of the PC's keyboard
// buffer for each key press, and the two ways a parent presses Ctrl+Break.
#pragma once

#include <SDL.h>

#include <bitset>
#include <chrono>
#include <cstddef>
#include <optional>

#include "machine/key.hpp"

namespace keyshow {

// The buffer entry for one key press (not an auto-repeat), or none for a
// modifier, a lock key or a key the PC keyboard does not have. `mod` is the
// modifier state at the press; only its bits are looked at.
std::optional<Key> KeyFor(SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod);

// Ctrl held with the Pause/Break key.
bool IsBreak(SDL_Scancode scancode, Uint16 mod);

// Whether Ctrl is really down at a key press. SDL's modifier state follows
// the key events SDL delivered: a Ctrl release it lost (under X11 it drops
// a release that it takes for the start of an auto-repeat) leaves Ctrl
// "held" until Ctrl is pressed again, and a burst of taps would then make
// Pause a Ctrl+Break. X says with each key press which modifiers were down
// at that moment, as the server saw them; that is the answer wherever it
// is told. Matched to SDL's key-downs as HeldAtFocus is, by the order of
// events. Elsewhere (Wayland, where the compositor itself sends SDL the
// modifiers) SDL's state stands.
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

// Holding Ctrl+Shift+Q for three seconds, with no other key pressed
// meanwhile, counts as Ctrl+Break, for keyboards that have no Break key.
class HoldToBreak {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kHold{3};

  void OnKeyDown(SDL_Scancode scancode, Uint16 mod, Clock::time_point now);
  void OnKeyUp(SDL_Scancode scancode, Uint16 mod);
  // True once, when the hold has lasted long enough.
  bool TakeDue(Clock::time_point now);
  // When the hold now under way becomes due, if one is.
  [[nodiscard]] std::optional<Clock::time_point> Deadline() const;

 private:
  std::optional<Clock::time_point> since_;
};

// Keys that are already down when the window gains the keyboard focus are
// no presses until they are let go, nor is a Ctrl+Break still held. Under
// X11, SDL gives the first auto-repeat of such a key as a fresh press, as
// it never saw the key go down. X tells which keys are down right after the
// focus comes (its keymap event), and each of SDL's key-downs follows the X
// key press it comes from, so the two are matched by the order of events.
class HeldAtFocus {
 public:
  static constexpr std::size_t kKeyCodes = 256;  // X key codes

  // The keys down as the focus came.
  void OnKeymap(const std::bitset<kKeyCodes>& down) { held_ = down; }
  // An X key press or release. Releases are real ones: SDL asks X for
  // detectable auto-repeat, which sends repeats as presses only.
  void OnPress(unsigned keycode);
  void OnRelease(unsigned keycode);
  // Any other X event.
  void OnOtherEvent() { last_press_held_ = false; }
  // Feeds X's events from SDL's window-system event; others are ignored.
  void OnSystemEvent(const SDL_SysWMmsg& message);

  // For each of SDL's key-downs: whether it is a press of its own, not
  // the repeat of a key held since before the focus.
  bool KeyDownCounts();

 private:
  std::bitset<kKeyCodes> held_;
  bool last_press_held_ = false;  // the last X event was such a repeat
};

}  // namespace keyshow
