// The table of input cases on the desktop: each step as the SDL events (and
// the X events SDL hands on under X11) that the desktop machine gets, through
// the desktop's translation into the input rules; and Ctrl as X saw it at a
// press, against SDL's own state.
#include "machines/desktop/sdl_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_cases.hpp"

// Last: Xlib's macros (None, Bool) would clash with the test library's names.
#include <SDL_syswm.h>

namespace keyshow {
namespace {

namespace cases = input_cases;

constexpr std::int64_t kNanosPerMs = 1'000'000;

// The X key code of a place: the inverse of the desktop's own table.
unsigned XKeyCode(int usage) {
  for (unsigned code = 8; code < 256; ++code) {
    if (static_cast<int>(PlaceOfXKeyCode(code)) == usage) {
      return code;
    }
  }
  return 0;
}

// An X key event as SDL hands it on, with the modifiers the server saw.
SDL_SysWMmsg XMessage(int type, unsigned keycode, unsigned state) {
  SDL_SysWMmsg message{};
  message.subsystem = SDL_SYSWM_X11;
  message.msg.x11.event.xkey.type = type;
  message.msg.x11.event.xkey.keycode = keycode;
  message.msg.x11.event.xkey.state = state;
  return message;
}

void FeedSystem(SdlInput& input, SDL_SysWMmsg message) {
  SDL_Event event{};
  event.type = SDL_SYSWMEVENT;
  event.syswm.msg = &message;
  input.OnEvent(event, 0);
}

class DesktopMachine final : public cases::Machine {
 public:
  DesktopMachine() { input_.set_size_without_window(800, 600); }

  void KeyDown(const cases::KeyInfo& key, bool repeat, const cases::State& state) override {
    if (!repeat) {  // X repeats a held key as presses; SDL marks them
      System(XMessage(KeyPress, XKeyCode(key.usage), XState(key, state)));
    }
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(key.usage);
    event.key.keysym.sym = Sym(key);
    event.key.keysym.mod = Mod(state);
    Feed(event, state);
  }
  void KeyUp(const cases::KeyInfo& key, const cases::State& state) override {
    System(XMessage(KeyRelease, XKeyCode(key.usage), 0));
    SDL_Event event{};
    event.type = SDL_KEYUP;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(key.usage);
    event.key.keysym.sym = Sym(key);
    event.key.keysym.mod = Mod(state);
    Feed(event, state);
  }
  void Focus(const std::vector<cases::KeyInfo>& held, const cases::State& state) override {
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    Feed(focus, state);
    SDL_SysWMmsg message{};
    message.subsystem = SDL_SYSWM_X11;
    message.msg.x11.event.type = KeymapNotify;
    for (const cases::KeyInfo& key : held) {
      const unsigned code = XKeyCode(key.usage);
      message.msg.x11.event.xkeymap.key_vector[code / 8] =
          static_cast<char>(message.msg.x11.event.xkeymap.key_vector[code / 8] | 1 << (code % 8));
    }
    System(message);
  }
  void Blur(const cases::State& state) override {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    Feed(event, state);
  }
  // A pen comes as the mouse: SDL 2 has no pens of its own.
  void PointerDown(const std::string& kind, int id, bool /*primary*/, double x, double y,
                   const cases::State& state) override {
    SDL_Event event{};
    if (kind == "touch") {
      event.type = SDL_FINGERDOWN;
      Finger(event, id, x, y);
    } else {
      event.type = SDL_MOUSEBUTTONDOWN;
      event.button.button = SDL_BUTTON_LEFT;
      event.button.x = static_cast<Sint32>(x);
      event.button.y = static_cast<Sint32>(y);
    }
    Feed(event, state);
  }
  void PointerMove(const std::string& kind, int id, double x, double y,
                   const cases::State& state) override {
    SDL_Event event{};
    if (kind == "touch") {
      event.type = SDL_FINGERMOTION;
      Finger(event, id, x, y);
    } else {
      event.type = SDL_MOUSEMOTION;
      event.motion.x = static_cast<Sint32>(x);
      event.motion.y = static_cast<Sint32>(y);
    }
    Feed(event, state);
  }
  void PointerUp(const std::string& kind, int id, const cases::State& state) override {
    SDL_Event event{};
    if (kind == "touch") {
      event.type = SDL_FINGERUP;
      event.tfinger.fingerId = id;
    } else {
      event.type = SDL_MOUSEBUTTONUP;
      event.button.button = SDL_BUTTON_LEFT;
    }
    Feed(event, state);
  }
  void Wait(const cases::State& state) override { rules_.CheckHolds(state.now_ms * kNanosPerMs); }
  std::vector<std::string> Take() override { return cases::TakeAll(rules_); }

 private:
  void Feed(const SDL_Event& event, const cases::State& state) {
    input_.OnEvent(event, state.now_ms * kNanosPerMs);
  }
  void System(const SDL_SysWMmsg& message) { FeedSystem(input_, message); }
  static void Finger(SDL_Event& event, int id, double x, double y) {
    event.tfinger.fingerId = id;
    event.tfinger.x = static_cast<float>(x / cases::kWindowWidth);
    event.tfinger.y = static_cast<float>(y / cases::kWindowHeight);
  }
  // The key code SDL gives: the layout's unshifted character, or the scan
  // code's own for the keypad and keys that type none; SDL on X11 names a
  // dead key by no scan code at all.
  static SDL_Keycode Sym(const cases::KeyInfo& key) {
    if (key.plain == "Dead") {
      return SDL_SCANCODE_TO_KEYCODE(SDL_SCANCODE_UNKNOWN);
    }
    const bool keypad = key.usage >= SDL_SCANCODE_KP_DIVIDE && key.usage <= SDL_SCANCODE_KP_PERIOD;
    if (key.plain == "Enter" && !keypad) {
      return SDLK_RETURN;
    }
    if (key.plain == "Escape") {
      return SDLK_ESCAPE;
    }
    if (key.plain == "Backspace") {
      return SDLK_BACKSPACE;
    }
    if (key.plain == "Tab") {
      return SDLK_TAB;
    }
    if (keypad || key.plain.size() > 2 || (key.plain.size() == 2 && key.plain[0] > 0)) {
      return SDL_SCANCODE_TO_KEYCODE(key.usage);
    }
    if (key.plain.size() == 2) {  // one character of two UTF-8 bytes
      return (static_cast<unsigned char>(key.plain[0]) & 0x1F) << 6 |
             (static_cast<unsigned char>(key.plain[1]) & 0x3F);
    }
    return static_cast<unsigned char>(key.plain[0]);
  }
  static Uint16 Mod(const cases::State& state) {
    unsigned mod = KMOD_NONE;
    const std::pair<const char*, SDL_Keymod> kHeld[] = {
        {"ShiftLeft", KMOD_LSHIFT},   {"ShiftRight", KMOD_RSHIFT}, {"ControlLeft", KMOD_LCTRL},
        {"ControlRight", KMOD_RCTRL}, {"AltLeft", KMOD_LALT},      {"AltRight", KMOD_RALT},
    };
    for (const auto& [code, bit] : kHeld) {
      if (state.held.count(code) != 0) {
        mod |= static_cast<unsigned>(bit);
      }
    }
    if (state.caps) {
      mod |= static_cast<unsigned>(KMOD_CAPS);
    }
    if (state.num) {
      mod |= static_cast<unsigned>(KMOD_NUM);
    }
    return static_cast<Uint16>(mod);
  }
  // X's state at a press: the modifiers down before it.
  static unsigned XState(const cases::KeyInfo& key, const cases::State& state) {
    cases::State before = state;
    before.held.erase(key.code);
    return (before.ctrl() ? ControlMask : 0U) | (before.shift() ? ShiftMask : 0U) |
           (before.alt() ? Mod1Mask : 0U);
  }

  InputRules rules_;
  SdlInput input_{rules_};
};

TEST(SdlInputTest, TheTableOfInputCases) {
  const cases::Table table = cases::Read(KEYSHOW_TEST_DATA "/input_cases.txt");
  ASSERT_FALSE(table.cases.empty());
  for (const cases::Case& c : table.cases) {
    DesktopMachine machine;
    EXPECT_EQ(cases::Run(table, c, machine), "") << c.name;
  }
}

using Outcome = InputRules::Outcome;

// The desktop's translation with rules of its own, fed event by event.
class Desktop {
 public:
  void X(int type, unsigned keycode, unsigned state) {
    FeedSystem(input_, XMessage(type, keycode, state));
  }
  // SDL's key event, with SDL's own modifier state.
  Outcome Sdl(Uint32 type, SDL_Scancode scancode, Uint16 mod) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z
                               ? SDLK_a + (scancode - SDL_SCANCODE_A)
                               : SDL_SCANCODE_TO_KEYCODE(scancode);
    event.key.keysym.mod = mod;
    return input_.OnEvent(event, 0);
  }

 private:
  InputRules rules_;
  SdlInput input_{rules_};
};

constexpr unsigned kXCtrl = 37;
constexpr unsigned kXPause = 127;

TEST(SdlInputTest, ABurstOfTapsWithALostCtrlReleaseNeverBreaks) {
  // A burst of single taps replayed as SDL logged it: Right Ctrl's release
  // never reached SDL, so every later key-down carried Right Ctrl in SDL's
  // modifiers, Pause included. No two keys were ever down together, and
  // X's own state at each press says so.
  struct Tap {
    SDL_Scancode scancode;
    unsigned keycode;  // X's
  };
  constexpr unsigned kXRightCtrl = 105;
  const std::vector<Tap> burst = {
      {SDL_SCANCODE_A, 38},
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
  Desktop x11;
  Desktop sdl_alone;  // the same key events with no X events beside them
  Uint16 sdl_mod = KMOD_NONE;
  int breaks = 0;
  int breaks_as_sdl_saw_it = 0;
  for (const Tap& tap : burst) {
    x11.X(KeyPress, tap.keycode, 0);
    breaks += x11.Sdl(SDL_KEYDOWN, tap.scancode, sdl_mod) == Outcome::kBreak ? 1 : 0;
    breaks_as_sdl_saw_it +=
        sdl_alone.Sdl(SDL_KEYDOWN, tap.scancode, sdl_mod) == Outcome::kBreak ? 1 : 0;
    x11.X(KeyRelease, tap.keycode, 0);
    if (tap.scancode == SDL_SCANCODE_RCTRL) {
      sdl_mod = KMOD_RCTRL;  // SDL's state after the press; the release is lost
    } else {
      x11.Sdl(SDL_KEYUP, tap.scancode, sdl_mod);
      sdl_alone.Sdl(SDL_KEYUP, tap.scancode, sdl_mod);
    }
  }
  EXPECT_EQ(breaks, 0);
  EXPECT_EQ(breaks_as_sdl_saw_it, 3) << "the replay has the fault it stands for";
}

TEST(SdlInputTest, CtrlReallyDownWithPauseBreaks) {
  Desktop desktop;
  const auto pause = [&desktop](Uint16 sdl_mod) {
    const Outcome outcome = desktop.Sdl(SDL_KEYDOWN, SDL_SCANCODE_PAUSE, sdl_mod);
    desktop.Sdl(SDL_KEYUP, SDL_SCANCODE_PAUSE, sdl_mod);
    return outcome;
  };
  desktop.X(KeyPress, kXCtrl, 0);
  EXPECT_EQ(desktop.Sdl(SDL_KEYDOWN, SDL_SCANCODE_LCTRL, KMOD_LCTRL), Outcome::kNothing);
  desktop.X(KeyPress, kXPause, ControlMask);
  EXPECT_EQ(pause(KMOD_LCTRL), Outcome::kBreak);
  desktop.X(KeyPress, kXPause, ControlMask | ShiftMask);
  EXPECT_EQ(pause(KMOD_LSHIFT), Outcome::kBreak) << "down as X saw it, though SDL missed it";
  // Where no X press comes before a key-down (Wayland, a key an input
  // method took), SDL's state stands; an X event of another kind in between
  // is no press.
  EXPECT_EQ(pause(KMOD_RCTRL), Outcome::kBreak);
  desktop.X(KeyPress, kXPause, 0);
  desktop.X(FocusIn, 0, 0);
  EXPECT_EQ(pause(KMOD_RCTRL), Outcome::kBreak);
  EXPECT_EQ(pause(KMOD_NONE), Outcome::kNothing);
}

}  // namespace
}  // namespace keyshow
