#include "machines/windows/windows_keys.hpp"

#include <windows.h>

#include <array>

namespace keyshow {

namespace {

constexpr std::uint8_t kNoUsage = 0;

// Set 1 scan codes without the E0 prefix, 0x00 to 0x7F, as USB HID
// keyboard usages.
constexpr std::array<std::uint8_t, 0x80> kPlainUsage = [] {
  std::array<std::uint8_t, 0x80> usage{};
  // Esc, the digit row, Backspace and Tab.
  constexpr std::array<std::uint8_t, 0x10> kTopRow = {0,  41, 30, 31, 32, 33, 34, 35,
                                                      36, 37, 38, 39, 45, 46, 42, 43};
  // Q to Enter, Ctrl, A to `, Shift, \ to /, Shift.
  constexpr std::array<std::uint8_t, 0x27> kLetters = {
      20, 26, 8,  21, 23, 28, 24,  12, 18, 19, 47, 48, 40, 224, 4,  22, 7,  9,  10, 11,
      13, 14, 15, 51, 52, 53, 225, 49, 29, 27, 6,  25, 5,  17,  16, 54, 55, 56, 229};
  for (std::size_t i = 0; i < kTopRow.size(); ++i) {
    usage[i] = kTopRow[i];
  }
  for (std::size_t i = 0; i < kLetters.size(); ++i) {
    usage[0x10 + i] = kLetters[i];
  }
  usage[0x37] = 85;   // keypad *
  usage[0x38] = 226;  // left Alt
  usage[0x39] = 44;   // space
  usage[0x3A] = 57;   // Caps Lock
  for (std::size_t i = 0; i < 10; ++i) {
    usage[0x3B + i] = static_cast<std::uint8_t>(58 + i);  // F1 to F10
  }
  usage[0x45] = 83;  // Num Lock
  usage[0x46] = 71;  // Scroll Lock
  // The keypad's 7 8 9 - 4 5 6 + 1 2 3 0 .
  constexpr std::array<std::uint8_t, 13> kKeypad = {95, 96, 97, 86, 92, 93, 94,
                                                    87, 89, 90, 91, 98, 99};
  for (std::size_t i = 0; i < kKeypad.size(); ++i) {
    usage[0x47 + i] = kKeypad[i];
  }
  usage[0x54] = 70;   // Alt+Print Screen
  usage[0x56] = 100;  // the key beside the left Shift on ISO keyboards
  usage[0x57] = 68;   // F11
  usage[0x58] = 69;   // F12
  usage[0x59] = 103;  // keypad =
  usage[0x70] = 136;  // the Japanese keys
  usage[0x73] = 135;
  usage[0x79] = 138;
  usage[0x7B] = 139;
  usage[0x7D] = 137;
  usage[0x7E] = 133;  // keypad , (Brazilian)
  return usage;
}();

// Those with the E0 prefix that the keyboard usage page has.
std::uint8_t ExtendedUsage(unsigned scan) {
  switch (scan) {
    case 0x1C: return 88;   // keypad Enter
    case 0x1D: return 228;  // right Ctrl
    case 0x35: return 84;   // keypad /
    case 0x37: return 70;   // Print Screen
    case 0x38: return 230;  // right Alt (AltGr)
    case 0x45: return 83;   // Num Lock
    case 0x46: return 72;   // Ctrl+Break: the Pause key's place
    case 0x47: return 74;   // Home
    case 0x48: return 82;   // Up
    case 0x49: return 75;   // Page Up
    case 0x4B: return 80;   // Left
    case 0x4D: return 79;   // Right
    case 0x4F: return 77;   // End
    case 0x50: return 81;   // Down
    case 0x51: return 78;   // Page Down
    case 0x52: return 73;   // Insert
    case 0x53: return 76;   // Delete
    case 0x5B: return 227;  // left Windows key
    case 0x5C: return 231;  // right Windows key
    case 0x5D: return 101;  // menu key
    case 0x20: return 127;  // mute
    case 0x2E: return 129;  // volume down
    case 0x30: return 128;  // volume up
    default: return kNoUsage;
  }
}

// The place of a key sent with its virtual-key code only.
KeyPlace PlaceOfVirtualKey(unsigned vk) {
  if (vk >= 'A' && vk <= 'Z') {
    return static_cast<KeyPlace>(4 + vk - 'A');
  }
  if (vk >= '1' && vk <= '9') {
    return static_cast<KeyPlace>(30 + vk - '1');
  }
  if (vk >= VK_F1 && vk <= VK_F12) {
    return static_cast<KeyPlace>(58 + vk - VK_F1);
  }
  if (vk >= VK_NUMPAD1 && vk <= VK_NUMPAD9) {
    return static_cast<KeyPlace>(89 + vk - VK_NUMPAD1);
  }
  switch (vk) {
    case '0': return KeyPlace::k0;
    case VK_NUMPAD0: return KeyPlace::kKeypad0;
    case VK_RETURN: return KeyPlace::kEnter;
    case VK_ESCAPE: return KeyPlace::kEscape;
    case VK_BACK: return KeyPlace::kBackspace;
    case VK_TAB: return KeyPlace::kTab;
    case VK_SPACE: return KeyPlace::kSpace;
    case VK_INSERT: return KeyPlace::kInsert;
    case VK_DELETE: return KeyPlace::kDelete;
    case VK_HOME: return KeyPlace::kHome;
    case VK_END: return KeyPlace::kEnd;
    case VK_PRIOR: return KeyPlace::kPageUp;
    case VK_NEXT: return KeyPlace::kPageDown;
    case VK_LEFT: return KeyPlace::kLeft;
    case VK_RIGHT: return KeyPlace::kRight;
    case VK_UP: return KeyPlace::kUp;
    case VK_DOWN: return KeyPlace::kDown;
    case VK_SHIFT:
    case VK_LSHIFT: return KeyPlace::kLeftShift;
    case VK_RSHIFT: return KeyPlace::kRightShift;
    case VK_CONTROL:
    case VK_LCONTROL: return KeyPlace::kLeftCtrl;
    case VK_RCONTROL: return KeyPlace::kRightCtrl;
    case VK_MENU:
    case VK_LMENU: return KeyPlace::kLeftAlt;
    case VK_RMENU: return KeyPlace::kRightAlt;
    case VK_LWIN: return KeyPlace::kLeftGui;
    case VK_RWIN: return KeyPlace::kRightGui;
    case VK_CAPITAL: return KeyPlace::kCapsLock;
    case VK_SCROLL: return KeyPlace::kScrollLock;
    default: return KeyPlace::kNone;
  }
}

}  // namespace

KeyPlace PlaceOfKey(unsigned virtual_key, unsigned scan_code, bool extended) {
  switch (virtual_key) {
    case VK_PAUSE:
    case VK_CANCEL: return KeyPlace::kPause;
    case VK_NUMLOCK: return KeyPlace::kNumLock;
    default: break;
  }
  if (scan_code == 0 || scan_code >= kPlainUsage.size()) {
    return PlaceOfVirtualKey(virtual_key);
  }
  const std::uint8_t usage = extended ? ExtendedUsage(scan_code) : kPlainUsage[scan_code];
  if (usage == kNoUsage) {
    return extended ? KeyPlace::kNone : PlaceOfVirtualKey(virtual_key);
  }
  return static_cast<KeyPlace>(usage);
}

HookedKey HookedKeyOf(unsigned message, unsigned virtual_key, unsigned flags, bool alt_down,
                      bool ctrl_down) {
  return HookedKey{.virtual_key = virtual_key,
                   .up = message == WM_KEYUP || message == WM_SYSKEYUP,
                   .alt = (flags & LLKHF_ALTDOWN) != 0 || message == WM_SYSKEYDOWN ||
                          message == WM_SYSKEYUP || alt_down,
                   .ctrl = ctrl_down};
}

HookAction DecideHookedKey(const HookedKey& key, bool show_holds_keyboard) {
  if (!show_holds_keyboard) {
    return HookAction::kPass;
  }
  const unsigned vk = key.virtual_key;
  // The media, browser and launch keys, and the sleep key.
  if ((vk >= VK_BROWSER_BACK && vk <= VK_LAUNCH_APP2) || vk == VK_SLEEP) {
    return HookAction::kToShow;
  }
  switch (vk) {
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS: return HookAction::kToShow;
    case VK_TAB:
    case VK_F4:
    case VK_SPACE: return key.alt ? HookAction::kToShow : HookAction::kPass;
    case VK_ESCAPE: return key.alt || key.ctrl ? HookAction::kToShow : HookAction::kPass;
    default: return HookAction::kPass;
  }
}

}  // namespace keyshow
