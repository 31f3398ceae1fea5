// The Windows keyboard in the input rules' form, and what the show's
// keyboard hook holds back from the system. Pure functions of what a key
// message or the hook says, so that both are tested on tables.
#pragma once

#include <cstdint>

#include "machine/input_rules.hpp"

namespace keyshow {

// A key's place from what Windows says of it: its virtual-key code, its
// scan code of the PC keyboard's set 1 and whether it came with the E0
// prefix (the extended flag). The scan code names the place; the
// virtual-key code tells apart the keys that share one (Pause and Num Lock
// are both 0x45, Ctrl+Break comes as 0x46 with the flag) and stands in for
// a key sent without a scan code.
KeyPlace PlaceOfKey(unsigned virtual_key, unsigned scan_code, bool extended);

// A key as the low-level keyboard hook sees it.
struct HookedKey {
  unsigned virtual_key = 0;
  bool up = false;
  // Alt is down: LLKHF_ALTDOWN, a WM_SYSKEYDOWN, or the Alt key's own
  // state (wine leaves the flag unset, so each is asked).
  bool alt = false;
  bool ctrl = false;  // Ctrl's state as the system has it
};

// The hooked key from what the hook is told: its message (WM_KEYDOWN,
// WM_SYSKEYDOWN, WM_KEYUP, WM_SYSKEYUP), its virtual-key code and flags,
// and whether Alt and Ctrl are down by the system's key state.
HookedKey HookedKeyOf(unsigned message, unsigned virtual_key, unsigned flags, bool alt_down,
                      bool ctrl_down);

// What the hook does with a key.
enum class HookAction : std::uint8_t {
  kPass,    // the system handles it: it reaches the window in front
  kToShow,  // the system never sees it; the show gets it from the hook
};

// While the show holds the keyboard (full screen, in front), the keys
// that the system would act on itself go to the show instead: the Windows
// keys (the Start menu and every Win+ shortcut), the menu key, Alt+Tab,
// Alt+Esc, Ctrl+Esc (and Ctrl+Shift+Esc), Alt+F4, Alt+Space, and the
// media, browser, launch and sleep keys. Their releases go with them.
// Ctrl+Alt+Del never reaches a hook. Otherwise every key passes.
HookAction DecideHookedKey(const HookedKey& key, bool show_holds_keyboard);

}  // namespace keyshow
