// The Windows window's keys in the input rules' form: its key messages and
// the keys the hook holds back, with the keyboard's state at each, as key
// presses of the rules (the place from the scan code, the character from
// the keyboard's layout), and the keys down when the window gets the focus.
#pragma once

#include <windows.h>

#include <bitset>
#include <cstdint>
#include <functional>

#include "machine/input_rules.hpp"

namespace keyshow {

// The keyboard as the system has it at a key message.
struct KeyboardState {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool right_alt = false;  // AltGr on layouts that have it
  bool caps_lock = false;
  bool num_lock = false;
};

// The keyboard's state now, for the message being handled (GetKeyState).
KeyboardState KeyboardStateNow();

// The character a key types in the keyboard's layout with Shift and Caps
// Lock as they are, and with AltGr where the layout gives one with it
// (`altgr` is then set); never with Ctrl or Alt, which the rules apply. 0
// for a key that types none, a dead key included.
using CharacterOfKey = std::function<char32_t(unsigned vk, unsigned scan, bool extended,
                                              const KeyboardState& state, bool& altgr)>;
// The layout's own, through ToUnicodeEx, leaving no dead key pending.
char32_t LayoutCharacter(unsigned vk, unsigned scan, bool extended, const KeyboardState& state,
                         bool& altgr);

class WindowsInput {
 public:
  explicit WindowsInput(InputRules& rules, CharacterOfKey characters = LayoutCharacter)
      : rules_(rules), characters_(std::move(characters)) {}

  // WM_KEYDOWN, WM_SYSKEYDOWN, WM_KEYUP or WM_SYSKEYUP, at `now` (ns).
  InputRules::Outcome OnKeyMessage(UINT message, WPARAM w, LPARAM l, const KeyboardState& state,
                                   std::int64_t now);
  // A key the hook held back (KeyboardHook::kKeyMessage); its modifiers
  // came with it, the locks are the state's.
  InputRules::Outcome OnHookedKey(WPARAM w, LPARAM l, const KeyboardState& state, std::int64_t now);
  // A pointer going down, moving or lifting in the window: the mouse's
  // buttons, a finger or a pen (the pointer messages).
  enum class PointerAction : std::uint8_t { kDown, kMove, kUp };
  InputRules::Outcome OnPointer(PointerAction action, const PointerEvent& event, std::int64_t now);
  // The window gets the focus with these keys down, or loses it.
  void OnFocusGained(const HeldPlaces& held) { rules_.OnFocusGained(held); }
  void OnFocusLost();

 private:
  InputRules::Outcome OnKey(unsigned vk, unsigned scan, bool extended, bool up, bool repeat,
                            const KeyboardState& state, std::int64_t now);

  InputRules& rules_;
  CharacterOfKey characters_;
  std::bitset<256> hooked_down_;  // keys the hook holds that are down
};

// The keys down now (GetAsyncKeyState), as places.
HeldPlaces KeysDownNow();

}  // namespace keyshow
