// The table of input cases on the desktop: each step as the SDL events (and
// the X events SDL hands on under X11) that the desktop machine gets, through
// the desktop's translation into the input rules.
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
  void System(SDL_SysWMmsg message) {
    SDL_Event event{};
    event.type = SDL_SYSWMEVENT;
    event.syswm.msg = &message;
    input_.OnEvent(event, 0);
  }
  static SDL_SysWMmsg XMessage(int type, unsigned keycode, unsigned state) {
    SDL_SysWMmsg message{};
    message.subsystem = SDL_SYSWM_X11;
    message.msg.x11.event.xkey.type = type;
    message.msg.x11.event.xkey.keycode = keycode;
    message.msg.x11.event.xkey.state = state;
    return message;
  }
  static void Finger(SDL_Event& event, int id, double x, double y) {
    event.tfinger.fingerId = id;
    event.tfinger.x = static_cast<float>(x / cases::kWindowWidth);
    event.tfinger.y = static_cast<float>(y / cases::kWindowHeight);
  }
  // The key code SDL gives: the US layout's unshifted character, or the
  // scan code's own for the keypad and keys that type none.
  static SDL_Keycode Sym(const cases::KeyInfo& key) {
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

}  // namespace
}  // namespace keyshow
