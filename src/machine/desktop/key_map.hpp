// What the desktop keyboard gives the show: the entries of the PC's keyboard
// buffer for each key press, and the two ways a parent presses Ctrl+Break.
#pragma once

#include <SDL.h>

#include <chrono>
#include <optional>

#include "machine/key.hpp"

namespace keyshow {

// The buffer entry for one key press (not an auto-repeat), or none for a
// modifier, a lock key or a key the PC keyboard does not have. `mod` is the
// modifier state at the press; only its bits are looked at.
std::optional<Key> KeyFor(SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod);

// Ctrl held with the Pause/Break key.
bool IsBreak(SDL_Scancode scancode, Uint16 mod);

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

}  // namespace keyshow
