/*
 * Translates window messages, hooked keys and pointer events into calls on the input rules.
 * OnKeyMessage and OnHookedKey each unpack their own lParam layout and meet in OnKey, which finds
 * the key's place and, for a press, its character. Modifiers come from the caller's KeyboardState,
 * corrected by what the message itself says. The one state kept here is the set of hooked keys
 * that are down, which losing the focus clears.
 */
#include "machines/windows/windows_input.hpp"

#include <array>

#include "machines/windows/keyboard_hook.hpp"
#include "machines/windows/windows_keys.hpp"

namespace keyshow {

namespace {

// GetKeyState's high bit says the key is down, its lowest bit that a lock is on.
bool Down(int vk) { return (static_cast<unsigned>(GetKeyState(vk)) & 0x8000U) != 0; }
bool Toggled(int vk) { return (static_cast<unsigned>(GetKeyState(vk)) & 1U) != 0; }

}  // namespace

KeyboardState KeyboardStateNow() {
  return KeyboardState{.shift = Down(VK_SHIFT),
                       .ctrl = Down(VK_CONTROL),
                       .alt = Down(VK_MENU),
                       .right_alt = Down(VK_RMENU),
                       .caps_lock = Toggled(VK_CAPITAL),
                       .num_lock = Toggled(VK_NUMLOCK)};
}

// Builds a key-state table of its own for ToUnicodeEx, so that Ctrl and a plain Alt are left out.
// With the right Alt down it tries the AltGr character first and falls back to the plain one.
char32_t LayoutCharacter(unsigned vk, unsigned scan, bool extended, const KeyboardState& state,
                         bool& altgr) {
  std::array<BYTE, 256> keys{};
  if (state.shift) {
    keys[VK_SHIFT] = keys[VK_LSHIFT] = 0x80;
  }
  // A lock counts by its lowest bit, where a held key has 0x80.
  keys[VK_CAPITAL] = state.caps_lock ? 1 : 0;
  const HKL layout = GetKeyboardLayout(0);
  const UINT code = scan | (extended ? 0xE000U : 0U);
  // Flag 4: the call leaves the keyboard's dead-key state as it is, where
  // the system knows the flag (Windows 10 1607 on).
  constexpr UINT kKeepState = 4;
  std::array<wchar_t, 8> text{};
  const auto type = [&] {
    return ToUnicodeEx(vk, code, keys.data(), text.data(), static_cast<int>(text.size()),
                       kKeepState, layout);
  };
  altgr = false;
  if (state.right_alt) {
    const std::array<BYTE, 256> plain = keys;
    // AltGr is Ctrl and Alt together to the layout. On a German layout Q then gives @ and `altgr`
    // is set; on a US one it gives nothing, and the saved table is tried for a plain q.
    keys[VK_CONTROL] = keys[VK_LCONTROL] = keys[VK_MENU] = keys[VK_RMENU] = 0x80;
    // Below 0x20 are control characters, which do not count as typed by AltGr.
    if (type() > 0 && text[0] >= 0x20) {
      altgr = true;
      return text[0];
    }
    keys = plain;
  }
  const int typed = type();
  if (typed < 0) {
    type();  // a dead key: typed again, nothing stays pending
    return 0;
  }
  return typed > 0 ? static_cast<char32_t>(text[0]) : 0;
}

InputRules::Outcome WindowsInput::OnKey(unsigned vk, unsigned scan, bool extended, bool up,
                                        bool repeat, const KeyboardState& state, std::int64_t now) {
  const KeyPlace place = PlaceOfKey(vk, scan, extended);
  // A release needs only the place, so the layout is not asked for a character.
  if (up) {
    rules_.OnKeyUp(place);
    return InputRules::Outcome::kNothing;
  }
  KeyStroke press{.place = place,
                  .modifiers = {.shift = state.shift,
                                .ctrl = state.ctrl,
                                .alt = state.alt,
                                .num_lock = state.num_lock},
                  .repeat = repeat};
  bool altgr = false;
  // Asked before the modifiers are final, because only the layout can tell whether AltGr was used
  // up in making the character.
  press.character = characters_(vk, scan, extended, state, altgr);
  if (altgr) {
    // The character came by AltGr, which Windows reports as Ctrl and Alt.
    press.modifiers.ctrl = false;
    press.modifiers.alt = false;
  }
  return rules_.OnKeyDown(press, now);
}

InputRules::Outcome WindowsInput::OnKeyMessage(UINT message, WPARAM w, LPARAM l,
                                               const KeyboardState& state, std::int64_t now) {
  // Bits 16 to 23 hold the scan code, 24 the extended flag, 29 Alt and 30 whether the key was down
  // before. So 0x401E0001 on a key down is scan code 0x1E, not extended, repeating.
  const auto bits = static_cast<std::uint32_t>(l);
  const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
  KeyboardState at = state;
  // A system key message says whether Alt was down with it (F10 comes so
  // without Alt).
  at.alt = at.alt || (bits & (1U << 29U)) != 0;
  // Bit 30 is set on every release too, so it means a repeat only for a press.
  return OnKey(static_cast<unsigned>(w), (bits >> 16U) & 0xFFU, (bits & (1U << 24U)) != 0, up,
               !up && (bits & (1U << 30U)) != 0, at, now);
}

InputRules::Outcome WindowsInput::OnHookedKey(WPARAM w, LPARAM l, const KeyboardState& state,
                                              std::int64_t now) {
  const auto vk = static_cast<unsigned>(w);
  const bool up = (l & KeyboardHook::kUp) != 0;
  // The system never saw these keys: their auto-repeats are told apart here.
  const std::size_t index = vk & 0xFFU;
  // Read before the bit is updated: a first press finds it clear, a second without a release
  // between finds it set.
  const bool repeat = !up && hooked_down_.test(index);
  hooked_down_.set(index, !up);
  KeyboardState at = state;
  // The modifiers as they were when the hook saw the key, since they may have changed before the
  // message was handled.
  at.shift = (l & KeyboardHook::kShift) != 0;
  at.ctrl = (l & KeyboardHook::kCtrl) != 0;
  at.alt = (l & KeyboardHook::kAlt) != 0;
  return OnKey(vk, static_cast<unsigned>(l & KeyboardHook::kScanMask),
               (l & KeyboardHook::kExtended) != 0, up, repeat, at, now);
}

// Only a pointer going down can have an outcome; moves and lifts just update the rules.
InputRules::Outcome WindowsInput::OnPointer(PointerAction action, const PointerEvent& event,
                                            std::int64_t now) {
  switch (action) {
    case PointerAction::kDown: return rules_.OnPointerDown(event, now);
    case PointerAction::kMove: rules_.OnPointerMove(event); break;
    case PointerAction::kUp: rules_.OnPointerUp(event.id); break;
  }
  return InputRules::Outcome::kNothing;
}

void WindowsInput::OnFocusLost() {
  rules_.OnFocusLost();
  // A key released while another window has the focus may never be reported here, and its next
  // press would pass for a repeat.
  hooked_down_.reset();
}

HeldPlaces KeysDownNow() {
  HeldPlaces held;
  for (int vk = 1; vk < 256; ++vk) {
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_LBUTTON ||
        vk == VK_RBUTTON || vk == VK_MBUTTON || vk == VK_XBUTTON1 || vk == VK_XBUTTON2) {
      continue;  // the left and right ones stand for these; buttons are no keys
    }
    // GetAsyncKeyState gives the state at this moment, whatever key messages are still in the
    // queue.
    if ((static_cast<unsigned>(GetAsyncKeyState(vk)) & 0x8000U) == 0) {
      continue;
    }
    // The prefix comes in the high byte: the right Ctrl gives 0xE01D, so scan code 0x1D, extended.
    // A key with no scan code gives 0, and PlaceOfKey then goes by the virtual-key code.
    const UINT scan = MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC_EX);
    const KeyPlace place =
        PlaceOfKey(static_cast<unsigned>(vk), scan & 0xFFU, (scan >> 8U) == 0xE0U);
    held.set(static_cast<std::size_t>(place));
  }
  return held;
}

}  // namespace keyshow
