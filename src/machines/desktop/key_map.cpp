/*
 * Turns SDL key events and X keyboard data into the places, characters and modifiers that the
 * input rules read. A press takes its place from the scan code and its character from the key
 * code, each worked out apart from the other. X key codes reach the same places through a table,
 * one at a time or as a whole keymap. The one state kept between events is Ctrl as the last X
 * press told it, which has to be stored before the key-down that uses it up.
 */
#include "machines/desktop/key_map.hpp"

#include <SDL_syswm.h>

#include <array>
#include <cstdint>
#include <utility>

namespace keyshow {

namespace {

// US layout: the character a key gives with Shift.
char Shifted(char c) {
  static constexpr std::array<std::pair<char, char>, 21> kShift = {{
      {'1', '!'}, {'2', '@'},  {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'}, {'7', '&'},
      {'8', '*'}, {'9', '('},  {'0', ')'}, {'-', '_'}, {'=', '+'}, {'[', '{'}, {']', '}'},
      {';', ':'}, {'\'', '"'}, {',', '<'}, {'.', '>'}, {'/', '?'}, {'`', '~'}, {'\\', '|'},
  }};
  // A character with no pair, such as a space, comes back unchanged.
  for (const auto& [plain, shifted] : kShift) {
    if (plain == c) {
      return shifted;
    }
  }
  return c;
}

// Any one bit is enough: KMOD_SHIFT, for instance, covers the left and the right key.
bool Held(Uint16 mod, SDL_Keymod which) { return (mod & which) != 0; }

// Kernel key codes 0 to 127 as places (USB HID usages); 0 where the PC
// keyboard has no such key.
constexpr std::array<std::uint8_t, 128> kPlaceOfKernelCode = {
    0,  41,  30,  31,  32,  33,  34,  35, 36,  37,  38,  39, 45, 46,  42,  43,   // 0-15
    20, 26,  8,   21,  23,  28,  24,  12, 18,  19,  47,  48, 40, 224, 4,   22,   // 16-31
    7,  9,   10,  11,  13,  14,  15,  51, 52,  53,  225, 49, 29, 27,  6,   25,   // 32-47
    5,  17,  16,  54,  55,  56,  229, 85, 226, 44,  57,  58, 59, 60,  61,  62,   // 48-63
    63, 64,  65,  66,  67,  83,  71,  95, 96,  97,  86,  92, 93, 94,  87,  89,   // 64-79
    90, 91,  98,  99,  0,   0,   100, 68, 69,  0,   0,   0,  0,  0,   0,   0,    // 80-95
    88, 228, 84,  70,  230, 0,   74,  82, 75,  80,  79,  77, 81, 78,  73,  76,   // 96-111
    0,  127, 129, 128, 102, 103, 0,   72, 0,   133, 0,   0,  0,  227, 231, 101,  // 112-127
};

}  // namespace

KeyStroke PressFor(SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod) {
  KeyStroke press{
      .place = scancode > SDL_SCANCODE_UNKNOWN && scancode < static_cast<int>(kPlaces)
                   ? static_cast<KeyPlace>(scancode)
                   : KeyPlace::kNone,
      .modifiers = {.shift = Held(mod, KMOD_SHIFT),
                    .ctrl = Held(mod, KMOD_CTRL),
                    .alt = Held(mod, KMOD_ALT),
                    .num_lock = Held(mod, KMOD_NUM)},
  };
  if (sym >= SDLK_a && sym <= SDLK_z) {
    // Shift and Caps Lock cancel out: with one of them 'a' (97) becomes 97 - 97 + 65 = 'A', with
    // both it stays 'a'.
    const bool upper = press.modifiers.shift != Held(mod, KMOD_CAPS);
    press.character = static_cast<char32_t>(upper ? sym - SDLK_a + 'A' : sym);
  } else if (sym >= ' ' && sym < 0x7F) {
    const char c = static_cast<char>(sym);
    press.character = static_cast<unsigned char>(press.modifiers.shift ? Shifted(c) : c);
  } else if ((sym & SDLK_SCANCODE_MASK) == 0 && sym >= 0x80) {
    press.character = static_cast<char32_t>(sym);  // a letter of another layout
  }
  return press;
}

KeyPlace PlaceOfXKeyCode(unsigned keycode) {
  constexpr unsigned kKernelOffset = 8;
  // The lower bound is tested first, since the unsigned subtraction would wrap below 8. Code 135
  // reads the last entry, 127.
  if (keycode < kKernelOffset || keycode - kKernelOffset >= kPlaceOfKernelCode.size()) {
    return KeyPlace::kNone;
  }
  return static_cast<KeyPlace>(kPlaceOfKernelCode[keycode - kKernelOffset]);
}

HeldPlaces PlacesOfXKeymap(const char (&keys)[32]) {
  HeldPlaces held;
  for (unsigned code = 0; code < 256; ++code) {
    // Code 38, for example, is bit 6 of byte 4.
    const auto byte = static_cast<unsigned char>(keys[code / 8]);
    if ((byte >> (code % 8) & 1U) != 0) {
      held.set(static_cast<std::size_t>(PlaceOfXKeyCode(code)));
    }
  }
  // Every held code without a place has set the bit of kNone, which is no key.
  held.reset(static_cast<std::size_t>(KeyPlace::kNone));
  return held;
}

Uint16 CtrlAtPress::TakeModifiers(Uint16 mod) {
  // Taken once, so a later key-down without an X press of its own keeps SDL's state.
  const std::optional<bool> ctrl = std::exchange(ctrl_, std::nullopt);
  if (!ctrl) {
    return mod;
  }
  if (!*ctrl) {
    return static_cast<Uint16>(mod & ~static_cast<unsigned>(KMOD_CTRL));
  }
  // SDL's own left or right Ctrl is kept; the left one is added only where it has neither.
  return Held(mod, KMOD_CTRL) ? mod : static_cast<Uint16>(mod | KMOD_LCTRL);
}

void CtrlAtPress::OnSystemEvent(const SDL_SysWMmsg& message) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (message.subsystem != SDL_SYSWM_X11) {
    return;
  }
  const XEvent& event = message.msg.x11.event;
  if (event.type == KeyPress) {
    // X gives the state from just before the event, so Ctrl's own press counts as without Ctrl
    // unless the other Ctrl is down.
    OnPress((event.xkey.state & ControlMask) != 0);
  } else {
    OnOtherEvent();
  }
#else
  (void)message;
#endif
}

}  // namespace keyshow
