/*
 * Translates SDL key presses into keyboard buffer entries, and tracks key state that a single
 * event does not show. KeyFor works from its arguments alone: it tries function, cursor, keypad
 * and character keys in turn, and the first match gives the entry. HeldAtFocus and CtrlAtPress
 * note what the last X event said and are asked at the SDL key-down that follows, which uses the
 * note up. HoldToBreak is told the time by its caller and keeps only the start of a hold.
 */
#include "machine/desktop/key_map.hpp"

#include <SDL_syswm.h>

#include <array>
#include <cstdint>
#include <utility>

namespace keyshow {

namespace {

// PC keyboard scan codes of the keys whose codes the buffer can carry.
constexpr std::uint8_t kScanF1 = 0x3B;
constexpr std::uint8_t kScanShiftF1 = 0x54;
constexpr std::uint8_t kScanCtrlF1 = 0x5E;
constexpr std::uint8_t kScanAltF1 = 0x68;
constexpr std::uint8_t kScanF11 = 0x85;   // F12 follows; then Shift, Ctrl, Alt pairs
constexpr std::uint8_t kScanAlt1 = 0x78;  // Alt+1 to Alt+9, then Alt+0

// Letters A to Z on the PC keyboard.
constexpr std::array<std::uint8_t, 26> kLetterScan = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

struct ExtendedKey {
  SDL_Scancode scancode;
  std::uint8_t scan;       // plain, and with Shift
  std::uint8_t ctrl_scan;  // with Ctrl
};

constexpr std::array<ExtendedKey, 10> kCursorKeys = {{
    {SDL_SCANCODE_INSERT, 0x52, 0x92},
    {SDL_SCANCODE_DELETE, 0x53, 0x93},
    {SDL_SCANCODE_HOME, 0x47, 0x77},
    {SDL_SCANCODE_END, 0x4F, 0x75},
    {SDL_SCANCODE_PAGEUP, 0x49, 0x84},
    {SDL_SCANCODE_PAGEDOWN, 0x51, 0x76},
    {SDL_SCANCODE_UP, 0x48, 0x8D},
    {SDL_SCANCODE_DOWN, 0x50, 0x91},
    {SDL_SCANCODE_LEFT, 0x4B, 0x73},
    {SDL_SCANCODE_RIGHT, 0x4D, 0x74},
}};

// The keypad without Num Lock: the cursor keys of its digits, 0 to 9.
constexpr std::array<std::uint8_t, 10> kKeypadCursorScan = {
    0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49,
};

// US layout: the character a key gives with Shift.
char Shifted(char c) {
  static constexpr std::array<std::pair<char, char>, 21> kShift = {{
      {'1', '!'}, {'2', '@'},  {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'}, {'7', '&'},
      {'8', '*'}, {'9', '('},  {'0', ')'}, {'-', '_'}, {'=', '+'}, {'[', '{'}, {']', '}'},
      {';', ':'}, {'\'', '"'}, {',', '<'}, {'.', '>'}, {'/', '?'}, {'`', '~'}, {'\\', '|'},
  }};
  // A character without a pair, such as the space, comes back unchanged. Letters never get here:
  // CharacterKey settles them first.
  for (const auto& [plain, shifted] : kShift) {
    if (plain == c) {
      return shifted;
    }
  }
  return c;
}

bool Held(Uint16 mod, SDL_Keymod which) { return (mod & which) != 0; }

bool IsModifierOrLock(SDL_Scancode scancode) {
  // SDL numbers the eight Ctrl, Shift, Alt and GUI keys in one run, so the range covers left and
  // right alike.
  return (scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI) ||
         scancode == SDL_SCANCODE_CAPSLOCK || scancode == SDL_SCANCODE_NUMLOCKCLEAR ||
         scancode == SDL_SCANCODE_SCROLLLOCK || scancode == SDL_SCANCODE_MODE;
}

std::optional<Key> FunctionKey(SDL_Scancode scancode, Uint16 mod) {
  int index = -1;
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F10) {
    index = scancode - SDL_SCANCODE_F1;
  } else if (scancode == SDL_SCANCODE_F11 || scancode == SDL_SCANCODE_F12) {
    const int which = scancode - SDL_SCANCODE_F11;
    int group = 0;
    if (Held(mod, KMOD_ALT)) {
      group = 3;
    } else if (Held(mod, KMOD_CTRL)) {
      group = 2;
    } else if (Held(mod, KMOD_SHIFT)) {
      group = 1;
    }
    // Each group is a pair, F11 then F12: Ctrl+F12 is 0x85 + 2 * 2 + 1 = 0x8A. With several
    // modifiers held, Alt wins over Ctrl and Ctrl over Shift, as for F1 to F10 below.
    return Key::Extended(static_cast<std::uint8_t>(kScanF11 + 2 * group + which));
  } else {
    return std::nullopt;
  }
  std::uint8_t base = kScanF1;
  if (Held(mod, KMOD_ALT)) {
    base = kScanAltF1;
  } else if (Held(mod, KMOD_CTRL)) {
    base = kScanCtrlF1;
  } else if (Held(mod, KMOD_SHIFT)) {
    base = kScanShiftF1;
  }
  // The ten codes run on from the base: Alt+F3 has index 2 and gives 0x68 + 2 = 0x6A.
  return Key::Extended(static_cast<std::uint8_t>(base + index));
}

std::optional<Key> KeypadKey(SDL_Scancode scancode, Uint16 mod) {
  const bool num_lock = Held(mod, KMOD_NUM);
  if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_0) {
    // SDL orders the keypad 1 to 9, then 0.
    const int digit = scancode == SDL_SCANCODE_KP_0 ? 0 : scancode - SDL_SCANCODE_KP_1 + 1;
    if (num_lock) {
      return Key::Character(static_cast<char>('0' + digit));
    }
    return Key::Extended(kKeypadCursorScan[static_cast<std::size_t>(digit)]);
  }
  switch (scancode) {
    // Without Num Lock this is the Delete key, with the same plain code as in kCursorKeys.
    case SDL_SCANCODE_KP_PERIOD: return num_lock ? Key::Character('.') : Key::Extended(0x53);
    case SDL_SCANCODE_KP_ENTER: return Key::Character('\r');
    case SDL_SCANCODE_KP_PLUS: return Key::Character('+');
    case SDL_SCANCODE_KP_MINUS: return Key::Character('-');
    case SDL_SCANCODE_KP_MULTIPLY: return Key::Character('*');
    case SDL_SCANCODE_KP_DIVIDE: return Key::Character('/');
    default: return std::nullopt;
  }
}

std::optional<Key> CharacterKey(SDL_Keycode sym, Uint16 mod) {
  const bool shift = Held(mod, KMOD_SHIFT);
  const bool ctrl = Held(mod, KMOD_CTRL);
  const bool alt = Held(mod, KMOD_ALT);
  if (sym >= SDLK_a && sym <= SDLK_z) {
    const int index = sym - SDLK_a;
    // Alt is tested before Ctrl, so Ctrl+Alt with a letter gives the Alt entry.
    if (alt) {
      return Key::Extended(kLetterScan[static_cast<std::size_t>(index)]);
    }
    if (ctrl) {
      // Ctrl+A gives 1 and Ctrl+Z gives 26, whatever Shift and Caps Lock say.
      return Key::Character(static_cast<char>(index + 1));
    }
    // Shift and Caps Lock cancel each other out: with both on, the letter is small.
    const bool upper = shift != Held(mod, KMOD_CAPS);
    return Key::Character(static_cast<char>((upper ? 'A' : 'a') + index));
  }
  if (sym >= SDLK_0 && sym <= SDLK_9 && alt) {
    const int digit = sym - SDLK_0;
    // Alt+1 gives 0x78, Alt+9 gives 0x80 and Alt+0, last in the row, 0x81.
    return Key::Extended(static_cast<std::uint8_t>(kScanAlt1 + (digit == 0 ? 9 : digit - 1)));
  }
  switch (sym) {
    case SDLK_RETURN: return Key::Character('\r');
    case SDLK_BACKSPACE: return Key::Character('\b');
    case SDLK_TAB: return Key::Character('\t');
    case SDLK_ESCAPE: return Key::Character('\x1b');
    default: break;
  }
  if (sym >= ' ' && sym < 0x7F) {
    const char c = static_cast<char>(sym);
    return Key::Character(shift ? Shifted(c) : c);
  }
  // SDL sets the mask bit in key codes that stand for no character; those give no entry. A code
  // such as 0xE9 has no such bit and becomes a question mark.
  if ((sym & SDLK_SCANCODE_MASK) == 0 && sym >= 0x80) {
    return Key::Character('?');  // a letter of another layout
  }
  return std::nullopt;
}

}  // namespace

std::optional<Key> KeyFor(SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod) {
  if (IsModifierOrLock(scancode) || IsBreak(scancode, mod)) {
    return std::nullopt;
  }
  // The steps up to the keypad go by the key's position, the last one by the layout's symbol.
  // Keypad keys need their own step, as their symbols carry the mask bit that CharacterKey turns
  // away.
  if (std::optional<Key> key = FunctionKey(scancode, mod)) {
    return key;
  }
  for (const ExtendedKey& key : kCursorKeys) {
    if (key.scancode == scancode) {
      return Key::Extended(Held(mod, KMOD_CTRL) ? key.ctrl_scan : key.scan);
    }
  }
  if (std::optional<Key> key = KeypadKey(scancode, mod)) {
    return key;
  }
  return CharacterKey(sym, mod);
}

bool IsBreak(SDL_Scancode scancode, Uint16 mod) {
  return scancode == SDL_SCANCODE_PAUSE && Held(mod, KMOD_CTRL);
}

void HoldToBreak::OnKeyDown(SDL_Scancode scancode, Uint16 mod, Clock::time_point now) {
  const bool chord = scancode == SDL_SCANCODE_Q && Held(mod, KMOD_CTRL) && Held(mod, KMOD_SHIFT);
  const bool part_of_chord = scancode == SDL_SCANCODE_LCTRL || scancode == SDL_SCANCODE_RCTRL ||
                             scancode == SDL_SCANCODE_LSHIFT || scancode == SDL_SCANCODE_RSHIFT;
  // The hold starts at Q with Ctrl and Shift already down; pressing Q first starts nothing. Each
  // further Q key-down sets the start anew, so auto-repeats passed in here would keep the hold
  // from ever coming due.
  if (chord) {
    since_ = now;
  } else if (!part_of_chord) {
    since_.reset();  // any other key spoils the hold
  }
}

void HoldToBreak::OnKeyUp(SDL_Scancode scancode, Uint16 mod) {
  // The modifiers are read as those left after the release: letting go of one Ctrl while the other
  // stays down keeps the hold going.
  if (scancode == SDL_SCANCODE_Q || !Held(mod, KMOD_CTRL) || !Held(mod, KMOD_SHIFT)) {
    since_.reset();
  }
}

bool HoldToBreak::TakeDue(Clock::time_point now) {
  if (since_ && now - *since_ >= kHold) {
    // Clearing the start makes the answer true only once; another needs a new press of Q.
    since_.reset();
    return true;
  }
  return false;
}

std::optional<HoldToBreak::Clock::time_point> HoldToBreak::Deadline() const {
  if (!since_) {
    return std::nullopt;
  }
  return *since_ + kHold;
}

void HeldAtFocus::OnPress(unsigned keycode) {
  // The range is checked first because test() throws for a position outside the set.
  last_press_held_ = keycode < kKeyCodes && held_.test(keycode);
}

void HeldAtFocus::OnRelease(unsigned keycode) {
  // Once let go, the key is an ordinary one again, and its next press counts.
  last_press_held_ = false;
  if (keycode < kKeyCodes) {
    held_.reset(keycode);
  }
}

bool HeldAtFocus::KeyDownCounts() {
  const bool counts = !last_press_held_;
  // The mark serves one key-down only, so it cannot swallow a later press of another key.
  last_press_held_ = false;
  return counts;
}

void HeldAtFocus::OnSystemEvent(const SDL_SysWMmsg& message) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (message.subsystem != SDL_SYSWM_X11) {
    return;
  }
  const XEvent& event = message.msg.x11.event;
  switch (event.type) {
    case KeymapNotify: {
      // Xlib's layout, as XQueryKeymap's: bit k % 8 of byte k / 8 for key code k.
      std::bitset<kKeyCodes> down;
      for (std::size_t code = 0; code < kKeyCodes; ++code) {
        const auto byte = static_cast<unsigned char>(event.xkeymap.key_vector[code / 8]);
        // Key code 38, for example, is bit 6 of byte 4.
        down[code] = (byte >> (code % 8) & 1U) != 0;
      }
      OnKeymap(down);
      OnOtherEvent();
      break;
    }
    case KeyPress: OnPress(event.xkey.keycode); break;
    case KeyRelease: OnRelease(event.xkey.keycode); break;
    default: OnOtherEvent(); break;
  }
#else
  (void)message;
#endif
}

Uint16 CtrlAtPress::TakeModifiers(Uint16 mod) {
  // Taking the note empties it, so a later key-down without an X press of its own keeps SDL's
  // state.
  const std::optional<bool> ctrl = std::exchange(ctrl_, std::nullopt);
  if (!ctrl) {
    return mod;
  }
  if (!*ctrl) {
    return static_cast<Uint16>(mod & ~static_cast<unsigned>(KMOD_CTRL));
  }
  // X's state does not tell left from right, so the left Ctrl stands for either. If SDL already
  // has one of them, its choice is kept.
  return Held(mod, KMOD_CTRL) ? mod : static_cast<Uint16>(mod | KMOD_LCTRL);
}

void CtrlAtPress::OnSystemEvent(const SDL_SysWMmsg& message) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (message.subsystem != SDL_SYSWM_X11) {
    return;
  }
  const XEvent& event = message.msg.x11.event;
  if (event.type == KeyPress) {
    // X gives the state just before the event, so the press of Ctrl itself is noted as without
    // Ctrl.
    OnPress((event.xkey.state & ControlMask) != 0);
  } else {
    OnOtherEvent();
  }
#else
  (void)message;
#endif
}

}  // namespace keyshow
