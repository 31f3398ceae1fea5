// What a Windows key is to the show, and what the keyboard hook holds
// back from the system.
#include "machines/windows/windows_keys.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace keyshow {
namespace {

struct PlaceCase {
  const char* name = "";
  unsigned vk = 0;
  unsigned scan = 0;
  bool extended = false;
  KeyPlace place = KeyPlace::kNone;
};

TEST(WindowsKeysTest, EachKeyHasItsPlace) {
  const PlaceCase cases[] = {
      {"letter", 'A', 0x1E, false, KeyPlace::kA},
      // The place is the key's, whatever the layout makes it type: the
      // key right of Tab is Q's place on an AZERTY keyboard too.
      {"Q's place, AZERTY", 'A', 0x10, false, KeyPlace::kQ},
      {"Z", 'Z', 0x2C, false, KeyPlace::kZ},
      {"1", '1', 0x02, false, KeyPlace::k1},
      {"0", '0', 0x0B, false, KeyPlace::k0},
      {"Enter", VK_RETURN, 0x1C, false, KeyPlace::kEnter},
      {"keypad Enter", VK_RETURN, 0x1C, true, KeyPlace::kKeypadEnter},
      {"Esc", VK_ESCAPE, 0x01, false, KeyPlace::kEscape},
      {"space", VK_SPACE, 0x39, false, KeyPlace::kSpace},
      {"F1", VK_F1, 0x3B, false, KeyPlace::kF1},
      {"F10", VK_F10, 0x44, false, KeyPlace::kF10},
      {"F11", VK_F11, 0x57, false, KeyPlace::kF11},
      {"F12", VK_F12, 0x58, false, KeyPlace::kF12},
      // Pause and Num Lock share 0x45; Ctrl+Break comes as 0x46 with E0.
      {"Pause", VK_PAUSE, 0x45, false, KeyPlace::kPause},
      {"Ctrl+Break", VK_CANCEL, 0x46, true, KeyPlace::kPause},
      {"Num Lock", VK_NUMLOCK, 0x45, true, KeyPlace::kNumLock},
      {"Scroll Lock", VK_SCROLL, 0x46, false, KeyPlace::kScrollLock},
      // The keypad's digits and the cursor keys share scan codes, told
      // apart by E0.
      {"keypad 7", VK_NUMPAD7, 0x47, false, static_cast<KeyPlace>(95)},
      {"keypad Home", VK_HOME, 0x47, false, static_cast<KeyPlace>(95)},
      {"Home", VK_HOME, 0x47, true, KeyPlace::kHome},
      {"keypad 0", VK_NUMPAD0, 0x52, false, KeyPlace::kKeypad0},
      {"Insert", VK_INSERT, 0x52, true, KeyPlace::kInsert},
      {"keypad .", VK_DECIMAL, 0x53, false, KeyPlace::kKeypadPeriod},
      {"Delete", VK_DELETE, 0x53, true, KeyPlace::kDelete},
      {"Up", VK_UP, 0x48, true, KeyPlace::kUp},
      {"keypad /", VK_DIVIDE, 0x35, true, KeyPlace::kKeypadDivide},
      {"/", VK_OEM_2, 0x35, false, static_cast<KeyPlace>(56)},
      {"keypad *", VK_MULTIPLY, 0x37, false, KeyPlace::kKeypadMultiply},
      {"left Ctrl", VK_CONTROL, 0x1D, false, KeyPlace::kLeftCtrl},
      {"right Ctrl", VK_CONTROL, 0x1D, true, KeyPlace::kRightCtrl},
      {"left Alt", VK_MENU, 0x38, false, KeyPlace::kLeftAlt},
      {"AltGr", VK_MENU, 0x38, true, KeyPlace::kRightAlt},
      {"left Shift", VK_SHIFT, 0x2A, false, KeyPlace::kLeftShift},
      {"right Shift", VK_SHIFT, 0x36, false, KeyPlace::kRightShift},
      {"Windows key", VK_LWIN, 0x5B, true, KeyPlace::kLeftGui},
      {"Caps Lock", VK_CAPITAL, 0x3A, false, KeyPlace::kCapsLock},
      // A key sent with its virtual-key code only.
      {"sent letter", 'Q', 0, false, KeyPlace::kQ},
      {"sent F5", VK_F5, 0, false, static_cast<KeyPlace>(62)},
      {"sent cursor", VK_LEFT, 0, false, KeyPlace::kLeft},
      // No place on the keyboard's usage page: a key the PC has not.
      {"media play", VK_MEDIA_PLAY_PAUSE, 0x22, true, KeyPlace::kNone},
  };
  for (const PlaceCase& c : cases) {
    EXPECT_EQ(static_cast<int>(PlaceOfKey(c.vk, c.scan, c.extended)), static_cast<int>(c.place))
        << c.name;
  }
}

TEST(WindowsKeysTest, KeysOnThePlacesGiveTheShowsKeys) {
  // The places above lead to the buffer's entries as everywhere.
  const KeyStroke alt_f4{.place = PlaceOfKey(VK_F4, 0x3E, false), .modifiers = {.alt = true}};
  EXPECT_EQ(BufferEntryFor(alt_f4)->scan_code, 0x6B);
  const KeyStroke ctrl_break{.place = PlaceOfKey(VK_CANCEL, 0x46, true),
                             .modifiers = {.ctrl = true}};
  EXPECT_TRUE(IsBreak(ctrl_break));
  const KeyStroke pause{.place = PlaceOfKey(VK_PAUSE, 0x45, false)};
  EXPECT_FALSE(BufferEntryFor(pause));
  const KeyStroke windows_key{.place = PlaceOfKey(VK_LWIN, 0x5B, true)};
  EXPECT_FALSE(BufferEntryFor(windows_key));
}

struct HookCase {
  const char* name = "";
  HookedKey key;
  HookAction held = HookAction::kPass;  // while the show holds the keyboard
};

TEST(WindowsKeysTest, TheHookHoldsTheSystemsKeysWhileTheShowHoldsTheKeyboard) {
  const HookCase cases[] = {
      {"Windows key", {.virtual_key = VK_LWIN}, HookAction::kToShow},
      {"right Windows key released", {.virtual_key = VK_RWIN, .up = true}, HookAction::kToShow},
      {"menu key", {.virtual_key = VK_APPS}, HookAction::kToShow},
      {"Alt+Tab", {.virtual_key = VK_TAB, .alt = true}, HookAction::kToShow},
      {"Alt+Tab's Tab released",
       {.virtual_key = VK_TAB, .up = true, .alt = true},
       HookAction::kToShow},
      {"Alt+Esc", {.virtual_key = VK_ESCAPE, .alt = true}, HookAction::kToShow},
      {"Ctrl+Esc", {.virtual_key = VK_ESCAPE, .ctrl = true}, HookAction::kToShow},
      {"Alt+F4", {.virtual_key = VK_F4, .alt = true}, HookAction::kToShow},
      {"Alt+Space", {.virtual_key = VK_SPACE, .alt = true}, HookAction::kToShow},
      {"volume up", {.virtual_key = VK_VOLUME_UP}, HookAction::kToShow},
      {"mute", {.virtual_key = VK_VOLUME_MUTE}, HookAction::kToShow},
      {"play", {.virtual_key = VK_MEDIA_PLAY_PAUSE}, HookAction::kToShow},
      {"browser home", {.virtual_key = VK_BROWSER_HOME}, HookAction::kToShow},
      {"mail", {.virtual_key = VK_LAUNCH_MAIL}, HookAction::kToShow},
      {"sleep", {.virtual_key = VK_SLEEP}, HookAction::kToShow},
      // What the system does nothing of itself reaches the show's window.
      {"Tab", {.virtual_key = VK_TAB}, HookAction::kPass},
      {"Esc", {.virtual_key = VK_ESCAPE}, HookAction::kPass},
      {"F4", {.virtual_key = VK_F4}, HookAction::kPass},
      {"space", {.virtual_key = VK_SPACE}, HookAction::kPass},
      {"Alt alone", {.virtual_key = VK_LMENU, .alt = true}, HookAction::kPass},
      {"Alt+letter", {.virtual_key = 'A', .alt = true}, HookAction::kPass},
      {"Ctrl+Break", {.virtual_key = VK_CANCEL, .ctrl = true}, HookAction::kPass},
      {"Pause", {.virtual_key = VK_PAUSE}, HookAction::kPass},
      {"Ctrl+Shift+Q", {.virtual_key = 'Q', .ctrl = true}, HookAction::kPass},
      {"Tab released after Alt", {.virtual_key = VK_TAB, .up = true}, HookAction::kPass},
  };
  for (const HookCase& c : cases) {
    EXPECT_EQ(DecideHookedKey(c.key, true), c.held) << c.name;
    // Windowed, or with another window in front, nothing is held.
    EXPECT_EQ(DecideHookedKey(c.key, false), HookAction::kPass) << c.name;
  }
}

TEST(WindowsKeysTest, TheHookReadsAltAnyWayTheSystemTellsIt) {
  // Windows sets LLKHF_ALTDOWN; wine leaves it unset for Alt+Tab, Alt+F4
  // and Alt+Space but sends WM_SYSKEYDOWN, and the key state has Alt down.
  struct AltCase {
    const char* name = "";
    unsigned message = 0;
    unsigned flags = 0;
    bool alt_down = false;
    bool alt = false;
  };
  const AltCase cases[] = {
      {"the flag", WM_KEYDOWN, LLKHF_ALTDOWN, false, true},
      {"a system key message", WM_SYSKEYDOWN, 0, false, true},
      {"its release", WM_SYSKEYUP, LLKHF_UP, false, true},
      {"the key state", WM_KEYDOWN, 0, true, true},
      {"none", WM_KEYDOWN, 0, false, false},
  };
  for (const AltCase& c : cases) {
    const HookedKey key = HookedKeyOf(c.message, VK_TAB, c.flags, c.alt_down, false);
    EXPECT_EQ(key.alt, c.alt) << c.name;
    EXPECT_EQ(DecideHookedKey(key, true), c.alt ? HookAction::kToShow : HookAction::kPass)
        << c.name;
  }
  EXPECT_TRUE(HookedKeyOf(WM_KEYUP, VK_TAB, LLKHF_UP, false, false).up);
  EXPECT_FALSE(HookedKeyOf(WM_SYSKEYDOWN, VK_TAB, 0, false, false).up);
}

}  // namespace
}  // namespace keyshow
