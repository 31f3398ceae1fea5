#include "machines/desktop/sdl_input.hpp"

#include <SDL_syswm.h>

#include <algorithm>
#include <array>
#include <utility>

namespace keyshow {

namespace {

// The mouse's pointer id; fingers have ids of their own from 0 up.
constexpr int kMouseId = -1;

bool Held(Uint16 mod, SDL_Keymod which) { return (mod & which) != 0; }

// SDL's scan codes are the USB usages that places are.
KeyPlace PlaceOf(SDL_Scancode scancode) {
  return scancode > SDL_SCANCODE_UNKNOWN && scancode < static_cast<int>(kPlaces)
             ? static_cast<KeyPlace>(scancode)
             : KeyPlace::kNone;
}

// US layout: the character a key gives with Shift. SDL tells only the
// character a key types without Shift, in the layout the keyboard has now;
// other layouts' shifted punctuation is not known here (the rules need
// only the letters' case).
char32_t Shifted(char32_t c) {
  static constexpr std::array<std::pair<char, char>, 21> kShift = {{
      {'1', '!'}, {'2', '@'},  {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'}, {'7', '&'},
      {'8', '*'}, {'9', '('},  {'0', ')'}, {'-', '_'}, {'=', '+'}, {'[', '{'}, {']', '}'},
      {';', ':'}, {'\'', '"'}, {',', '<'}, {'.', '>'}, {'/', '?'}, {'`', '~'}, {'\\', '|'},
  }};
  for (const auto& [plain, shifted] : kShift) {
    if (static_cast<char32_t>(plain) == c) {
      return static_cast<char32_t>(shifted);
    }
  }
  return c;
}

// The character of SDL's key code: the key's unshifted character in the
// keyboard's layout (a code point), with Shift and Caps Lock applied to
// letters, and Shift to the US layout's punctuation. A key code with the
// scan code mask types nothing: a function, cursor or modifier key, or a
// dead key, which SDL names by no character.
char32_t CharacterOf(SDL_Keycode sym, Uint16 mod) {
  if ((sym & SDLK_SCANCODE_MASK) != 0 || sym < ' ' || sym == SDLK_DELETE) {
    return 0;
  }
  const bool shift = Held(mod, KMOD_SHIFT);
  if (sym >= SDLK_a && sym <= SDLK_z) {
    return static_cast<char32_t>(shift != Held(mod, KMOD_CAPS) ? sym - SDLK_a + 'A' : sym);
  }
  const auto c = static_cast<char32_t>(sym);
  return shift ? Shifted(c) : c;
}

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

// The keys down in an X keymap (Xlib's layout: bit k % 8 of byte k / 8 for
// key code k), as places.
[[maybe_unused]] HeldPlaces PlacesOfXKeymap(const char (&keys)[32]) {
  HeldPlaces held;
  for (unsigned code = 0; code < 256; ++code) {
    const auto byte = static_cast<unsigned char>(keys[code / 8]);
    if ((byte >> (code % 8) & 1U) != 0) {
      held.set(static_cast<std::size_t>(PlaceOfXKeyCode(code)));
    }
  }
  held.reset(static_cast<std::size_t>(KeyPlace::kNone));
  return held;
}

}  // namespace

KeyPlace PlaceOfXKeyCode(unsigned keycode) {
  constexpr unsigned kKernelOffset = 8;
  if (keycode < kKernelOffset || keycode - kKernelOffset >= kPlaceOfKernelCode.size()) {
    return KeyPlace::kNone;
  }
  return static_cast<KeyPlace>(kPlaceOfKernelCode[keycode - kKernelOffset]);
}

KeyStroke SdlInput::Press(const SDL_KeyboardEvent& key) {
  const Uint16 mod = key.keysym.mod;
  const std::optional<bool> ctrl = std::exchange(ctrl_at_x_press_, std::nullopt);
  return KeyStroke{.place = PlaceOf(key.keysym.scancode),
                   .character = CharacterOf(key.keysym.sym, mod),
                   .modifiers = {.shift = Held(mod, KMOD_SHIFT),
                                 .ctrl = ctrl.value_or(Held(mod, KMOD_CTRL)),
                                 .alt = Held(mod, KMOD_ALT),
                                 .num_lock = Held(mod, KMOD_NUM)},
                   .repeat = key.repeat != 0};
}

PointerEvent SdlInput::Pointer(PointerKind kind, int id, Uint32 window, double x, double y,
                               bool normalized) const {
  int width = width_;
  int height = height_;
  if (SDL_Window* const shown = SDL_GetWindowFromID(window); shown != nullptr) {
    SDL_GetWindowSize(shown, &width, &height);
  }
  if (normalized) {
    x *= width;
    y *= height;
  }
  return PointerEvent{.kind = kind,
                      .id = id,
                      .primary = kind == PointerKind::kMouse || fingers_down_ == 1,
                      .x = x,
                      .y = y,
                      .width = static_cast<double>(width),
                      .height = static_cast<double>(height)};
}

InputRules::Outcome SdlInput::OnEvent(const SDL_Event& event, std::int64_t now) {
  using Outcome = InputRules::Outcome;
  switch (event.type) {
    case SDL_SYSWMEVENT: OnSystemEvent(*event.syswm.msg); break;
    case SDL_KEYDOWN: return rules_.OnKeyDown(Press(event.key), now);
    case SDL_KEYUP: rules_.OnKeyUp(PlaceOf(event.key.keysym.scancode)); break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        rules_.OnFocusLost();
      }
      break;
    // The mouse events SDL makes of touches come as the touches themselves.
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.which != SDL_TOUCH_MOUSEID) {
        return rules_.OnPointerDown(Pointer(PointerKind::kMouse, kMouseId, event.button.windowID,
                                            event.button.x, event.button.y, false),
                                    now);
      }
      break;
    case SDL_MOUSEMOTION:
      if (event.motion.which != SDL_TOUCH_MOUSEID) {
        rules_.OnPointerMove(Pointer(PointerKind::kMouse, kMouseId, event.motion.windowID,
                                     event.motion.x, event.motion.y, false));
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.which != SDL_TOUCH_MOUSEID) {
        rules_.OnPointerUp(kMouseId);
      }
      break;
    case SDL_FINGERDOWN:
      ++fingers_down_;
      return rules_.OnPointerDown(
          Pointer(PointerKind::kTouch, static_cast<int>(event.tfinger.fingerId),
                  event.tfinger.windowID, event.tfinger.x, event.tfinger.y, true),
          now);
    case SDL_FINGERMOTION:
      rules_.OnPointerMove(Pointer(PointerKind::kTouch, static_cast<int>(event.tfinger.fingerId),
                                   event.tfinger.windowID, event.tfinger.x, event.tfinger.y, true));
      break;
    case SDL_FINGERUP:
      fingers_down_ = std::max(0, fingers_down_ - 1);
      rules_.OnPointerUp(static_cast<int>(event.tfinger.fingerId));
      break;
    default: break;
  }
  return Outcome::kNothing;
}

void SdlInput::OnSystemEvent(const SDL_SysWMmsg& message) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (message.subsystem != SDL_SYSWM_X11) {
    return;
  }
  const XEvent& event = message.msg.x11.event;
  ctrl_at_x_press_.reset();
  switch (event.type) {
    case KeyPress: ctrl_at_x_press_ = (event.xkey.state & ControlMask) != 0; break;
    // SDL drops the release of a key it never saw go down, such as one
    // held since before the focus and let go before it repeated.
    case KeyRelease: rules_.OnKeyUp(PlaceOfXKeyCode(event.xkey.keycode)); break;
    // Right after the focus comes: the keys already down.
    case KeymapNotify: rules_.OnFocusGained(PlacesOfXKeymap(event.xkeymap.key_vector)); break;
    default: break;
  }
#else
  (void)message;
#endif
}

}  // namespace keyshow
