// What each desktop key gives the show's keyboard buffer.
#include "machines/desktop/key_map.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool) would clash with the test library's names.
#include <SDL_syswm.h>

namespace keyshow {
namespace {

// One row of the table below: the three values handed to KeyFor and the entry it has to return. An
// empty `expected` means the key puts nothing in the buffer, and it is also the default, so a row
// for a silent key has to say std::nullopt only for clarity.
struct KeyCase {
  const char* name = "";
  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
  SDL_Keycode sym = SDLK_UNKNOWN;
  Uint16 mod = KMOD_NONE;
  std::optional<Key> expected;
};

// Turns a result into text, so that a failed comparison prints something readable. The prefix
// keeps the two kinds apart: Key::Extended(0x1E) reads "extended 30" and Key::Character('A') reads
// "character 65", so an extended key can't pass for a character with the same number.
std::string Describe(const std::optional<Key>& key) {
  if (!key) {
    return "no key";
  }
  // Only the field that counts for the key's kind goes into the text; a difference in the other
  // one would not fail a test.
  return key->IsExtended() ? "extended " + std::to_string(key->scan_code)
                           : "character " + std::to_string(key->character);
}

TEST(KeyMapTest, EachKeyGivesItsBufferEntry) {
  // NumLock and CapsLock bits ride along in the modifier state: they must
  // never stop a key from being recognised.
  const Uint16 locks = KMOD_NUM | KMOD_CAPS;
  // The sym stays that of the unshifted key, so the case of a letter has to come from the
  // modifiers: Shift or CapsLock alone gives a capital, both together cancel out. NumLock decides
  // between digit and cursor key on the keypad only, which is why KP_1 appears with and without
  // it. A character outside the plain set, such as 0xFC, becomes '?'. Ctrl with Pause gives no
  // entry here because IsBreak is what recognises it.
  const KeyCase cases[] = {
      {"letter", SDL_SCANCODE_A, SDLK_a, KMOD_NONE, Key::Character('a')},
      {"shifted letter", SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, Key::Character('A')},
      {"caps letter", SDL_SCANCODE_Q, SDLK_q, KMOD_CAPS, Key::Character('Q')},
      {"caps and shift", SDL_SCANCODE_Q, SDLK_q, KMOD_CAPS | KMOD_RSHIFT, Key::Character('q')},
      {"ctrl letter", SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL | KMOD_NUM, Key::Character('\x03')},
      {"alt letter", SDL_SCANCODE_A, SDLK_a, KMOD_LALT, Key::Extended(0x1E)},
      {"alt digit", SDL_SCANCODE_1, SDLK_1, KMOD_RALT, Key::Extended(0x78)},
      {"digit", SDL_SCANCODE_7, SDLK_7, locks, Key::Character('7')},
      {"shifted digit", SDL_SCANCODE_1, SDLK_1, KMOD_LSHIFT, Key::Character('!')},
      {"space", SDL_SCANCODE_SPACE, SDLK_SPACE, KMOD_NONE, Key::Character(' ')},
      {"enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE, Key::Character('\r')},
      {"escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE, Key::Character('\x1b')},
      {"backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_NONE, Key::Character('\b')},
      {"other layout", SDL_SCANCODE_LEFTBRACKET, 0xFC, KMOD_NONE, Key::Character('?')},
      {"F1", SDL_SCANCODE_F1, SDLK_F1, locks, Key::Extended(0x3B)},
      {"F10", SDL_SCANCODE_F10, SDLK_F10, KMOD_NONE, Key::Extended(0x44)},
      {"shift F1", SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT, Key::Extended(0x54)},
      {"ctrl F2", SDL_SCANCODE_F2, SDLK_F2, KMOD_RCTRL, Key::Extended(0x5F)},
      {"alt F10", SDL_SCANCODE_F10, SDLK_F10, KMOD_LALT, Key::Extended(0x71)},
      {"F11", SDL_SCANCODE_F11, SDLK_F11, KMOD_NONE, Key::Extended(0x85)},
      {"F12", SDL_SCANCODE_F12, SDLK_F12, KMOD_NONE, Key::Extended(0x86)},
      {"alt F12", SDL_SCANCODE_F12, SDLK_F12, KMOD_LALT, Key::Extended(0x8C)},
      {"insert", SDL_SCANCODE_INSERT, SDLK_INSERT, KMOD_NONE, Key::Extended(0x52)},
      {"delete", SDL_SCANCODE_DELETE, SDLK_DELETE, KMOD_NONE, Key::Extended(0x53)},
      {"home", SDL_SCANCODE_HOME, SDLK_HOME, KMOD_NONE, Key::Extended(0x47)},
      {"end", SDL_SCANCODE_END, SDLK_END, KMOD_NONE, Key::Extended(0x4F)},
      {"page up", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, KMOD_NONE, Key::Extended(0x49)},
      {"page down", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, KMOD_NONE, Key::Extended(0x51)},
      {"up", SDL_SCANCODE_UP, SDLK_UP, locks, Key::Extended(0x48)},
      {"down", SDL_SCANCODE_DOWN, SDLK_DOWN, KMOD_NONE, Key::Extended(0x50)},
      {"left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_NONE, Key::Extended(0x4B)},
      {"right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, KMOD_NONE, Key::Extended(0x4D)},
      {"ctrl left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LCTRL, Key::Extended(0x73)},
      {"keypad digit", SDL_SCANCODE_KP_1, SDLK_KP_1, KMOD_NUM, Key::Character('1')},
      {"keypad zero", SDL_SCANCODE_KP_0, SDLK_KP_0, KMOD_NUM, Key::Character('0')},
      {"keypad end", SDL_SCANCODE_KP_1, SDLK_KP_1, KMOD_NONE, Key::Extended(0x4F)},
      {"keypad up", SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_CAPS, Key::Extended(0x48)},
      {"keypad enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NONE, Key::Character('\r')},
      {"left shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, std::nullopt},
      {"right shift", SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, KMOD_RSHIFT, std::nullopt},
      {"left ctrl", SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL, std::nullopt},
      {"right ctrl", SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL | locks, std::nullopt},
      {"left alt", SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, std::nullopt},
      {"alt gr", SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT, std::nullopt},
      {"left super", SDL_SCANCODE_LGUI, SDLK_LGUI, KMOD_LGUI, std::nullopt},
      {"right super", SDL_SCANCODE_RGUI, SDLK_RGUI, KMOD_RGUI, std::nullopt},
      {"caps lock", SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, KMOD_CAPS, std::nullopt},
      {"num lock", SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, KMOD_NUM, std::nullopt},
      {"scroll lock", SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, KMOD_NONE, std::nullopt},
      {"ctrl break", SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_LCTRL, std::nullopt},
      {"pause alone", SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_NONE, std::nullopt},
      {"volume key", SDL_SCANCODE_VOLUMEUP, SDLK_VOLUMEUP, KMOD_NONE, std::nullopt},
  };
  for (const KeyCase& c : cases) {
    // KeyFor depends on its arguments alone as used here, so rows can be added or moved freely.
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    const std::optional<Key> key = KeyFor(c.scancode, c.sym, c.mod);
    EXPECT_EQ(Describe(key), Describe(c.expected)) << c.name;
  }
}

// Either Ctrl key is enough, and lock, Shift or other bits beside it must not matter, so the
// modifiers can't be compared for equality. Both halves are needed: Pause without Ctrl is no
// break, with Alt held neither, and Ctrl with C is an ordinary character.
TEST(KeyMapTest, BreakIsCtrlWithThePauseKeyWhateverElseIsHeld) {
  EXPECT_TRUE(IsBreak(SDL_SCANCODE_PAUSE, KMOD_LCTRL));
  EXPECT_TRUE(IsBreak(SDL_SCANCODE_PAUSE, KMOD_RCTRL | KMOD_NUM | KMOD_CAPS));
  EXPECT_TRUE(IsBreak(SDL_SCANCODE_PAUSE, KMOD_LCTRL | KMOD_LSHIFT));
  EXPECT_FALSE(IsBreak(SDL_SCANCODE_PAUSE, KMOD_NONE));
  EXPECT_FALSE(IsBreak(SDL_SCANCODE_PAUSE, KMOD_LALT | KMOD_NUM));
  EXPECT_FALSE(IsBreak(SDL_SCANCODE_C, KMOD_LCTRL));
}

// X key codes, which are numbered differently from SDL's scancodes; the two must not be mixed up
// when a case is added.
constexpr unsigned kXCtrl = 37;
constexpr unsigned kXA = 38;
constexpr unsigned kXPause = 127;

// An X key event as SDL hands it on, with the modifiers the server saw.
SDL_SysWMmsg XKeyMessage(int type, unsigned keycode, unsigned state) {
  SDL_SysWMmsg message{};
  // Marks which member of the message's union is filled in; a reader has to check this before it
  // touches the X event.
  message.subsystem = SDL_SYSWM_X11;
  XEvent& event = message.msg.x11.event;
  // The type is what tells a press from a release or, with FocusIn, from an event that has no key
  // at all.
  event.xkey.type = type;
  event.xkey.keycode = keycode;
  // X reports the modifiers as they were just before the event, so the press of Ctrl itself
  // arrives without ControlMask.
  event.xkey.state = state;
  return message;
}

TEST(CtrlAtPressTest, ABurstOfTapsWithALostCtrlReleaseNeverBreaks) {
  // A burst of single taps replayed as SDL logged it: Right Ctrl's release
  // never reached SDL, so every later key-down carried Right Ctrl in SDL's
  // modifiers, Pause included. No two keys were ever down together, and
  // X's own state at each press says so.
  struct Tap {
    // The same key as SDL numbers it, which is what IsBreak takes; the X code goes into the system
    // events.
    SDL_Scancode scancode;
    unsigned keycode;  // X's
  };
  constexpr unsigned kXRightCtrl = 105;
  // The order matters: Right Ctrl is the seventh tap and the three Pause taps come after it, so
  // each of them falls in the stretch where SDL wrongly holds Ctrl down.
  const std::vector<Tap> burst = {
      {SDL_SCANCODE_A, kXA},
      {SDL_SCANCODE_S, 39},
      {SDL_SCANCODE_D, 40},
      {SDL_SCANCODE_F, 41},
      {SDL_SCANCODE_G, 42},
      {SDL_SCANCODE_H, 43},
      {SDL_SCANCODE_RCTRL, kXRightCtrl},
      {SDL_SCANCODE_J, 44},
      {SDL_SCANCODE_K, 45},
      {SDL_SCANCODE_L, 46},
      {SDL_SCANCODE_PAUSE, kXPause},
      {SDL_SCANCODE_Q, 24},
      {SDL_SCANCODE_W, 25},
      {SDL_SCANCODE_E, 26},
      {SDL_SCANCODE_PAUSE, kXPause},
      {SDL_SCANCODE_R, 27},
      {SDL_SCANCODE_T, 28},
      {SDL_SCANCODE_Y, 29},
      {SDL_SCANCODE_PAUSE, kXPause},
  };
  ASSERT_EQ(burst.size(), 19U);
  // One object serves the whole burst, so anything left over from one tap would show up in the
  // next.
  CtrlAtPress ctrl;
  Uint16 sdl_mod = KMOD_NONE;
  int breaks_as_sdl_saw_it = 0;
  for (const Tap& tap : burst) {
    // The press has to come before TakeModifiers, which otherwise has only SDL's state to go by.
    // State 0 says that no modifier was down.
    ctrl.OnSystemEvent(XKeyMessage(KeyPress, tap.keycode, 0));
    // From the eighth tap on, sdl_mod is KMOD_RCTRL, and X's state 0 must take that Ctrl away
    // again.
    const Uint16 mod = ctrl.TakeModifiers(sdl_mod);
    EXPECT_FALSE(IsBreak(tap.scancode, mod)) << "X key code " << tap.keycode;
    // Counts what SDL's modifiers alone would have done, as a control: were this to stay 0, the
    // checks above would prove nothing.
    breaks_as_sdl_saw_it += IsBreak(tap.scancode, sdl_mod) ? 1 : 0;
    // Set after the check, because the lost release affects only the taps that follow.
    if (tap.scancode == SDL_SCANCODE_RCTRL) {
      sdl_mod = KMOD_RCTRL;  // SDL's state after the press; the release is lost
    }
    ctrl.OnSystemEvent(XKeyMessage(KeyRelease, tap.keycode, 0));
  }
  EXPECT_EQ(breaks_as_sdl_saw_it, 3) << "the replay has the fault it stands for";
}

// The counterpart of the burst: X's state must also let a real Ctrl through, and add one that SDL
// doesn't know of.
TEST(CtrlAtPressTest, CtrlReallyDownWithPauseBreaks) {
  CtrlAtPress ctrl;
  ctrl.OnSystemEvent(XKeyMessage(KeyPress, kXCtrl, 0));
  EXPECT_EQ(ctrl.TakeModifiers(KMOD_NONE), KMOD_NONE) << "Ctrl's own press: not yet down";
  ctrl.OnSystemEvent(XKeyMessage(KeyPress, kXPause, ControlMask));
  // Taking the modifiers also uses the press up, so each press counts for one key-down only.
  EXPECT_TRUE(IsBreak(SDL_SCANCODE_PAUSE, ctrl.TakeModifiers(KMOD_LCTRL)));
  // Down as X saw it, though SDL missed the press.
  ctrl.OnSystemEvent(XKeyMessage(KeyPress, kXPause, ControlMask | ShiftMask));
  // SDL reports Shift alone here, so the Ctrl can only come from X's ControlMask.
  EXPECT_TRUE(IsBreak(SDL_SCANCODE_PAUSE, ctrl.TakeModifiers(KMOD_LSHIFT)));
  // Where no X press comes before a key-down (Wayland), SDL's state stands;
  // an X event of another kind in between is no press.
  EXPECT_TRUE(IsBreak(SDL_SCANCODE_PAUSE, ctrl.TakeModifiers(KMOD_RCTRL)));
  // This press without Ctrl would cancel SDL's KMOD_RCTRL if it were still remembered; the FocusIn
  // after it must make it be forgotten, so that SDL's state counts again.
  ctrl.OnSystemEvent(XKeyMessage(KeyPress, kXPause, 0));
  ctrl.OnSystemEvent(XKeyMessage(FocusIn, 0, 0));
  EXPECT_TRUE(IsBreak(SDL_SCANCODE_PAUSE, ctrl.TakeModifiers(KMOD_RCTRL)));
  // A message from another window system holds no X event, so it must not be read as one; with no
  // Ctrl in SDL's state either, there is no break.
  SDL_SysWMmsg wayland{};
  wayland.subsystem = SDL_SYSWM_WAYLAND;
  ctrl.OnSystemEvent(wayland);
  EXPECT_FALSE(IsBreak(SDL_SCANCODE_PAUSE, ctrl.TakeModifiers(KMOD_NONE)));
}

}  // namespace
}  // namespace keyshow
