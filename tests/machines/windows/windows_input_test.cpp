// The Windows window's keys and pointer, as key messages with their
// scan codes and the keyboard's state, through the table of input cases.
#include "machines/windows/windows_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_cases.hpp"
#include "machines/windows/keyboard_hook.hpp"
#include "machines/windows/windows_keys.hpp"

namespace keyshow {
namespace {

namespace cases = input_cases;

constexpr std::int64_t kNanosPerMs = 1'000'000;

// The scan code (and E0 prefix) of a place: the inverse of the machine's
// own table. Pause comes as Ctrl+Break (0x46 with E0) while Ctrl is down.
struct Scan {
  unsigned vk = 0;
  unsigned code = 0;
  bool extended = false;
};
Scan ScanOf(int usage, bool ctrl) {
  if (usage == static_cast<int>(KeyPlace::kPause)) {
    return ctrl ? Scan{VK_CANCEL, 0x46, true} : Scan{VK_PAUSE, 0x45, false};
  }
  if (usage == static_cast<int>(KeyPlace::kNumLock)) {
    return Scan{VK_NUMLOCK, 0x45, true};
  }
  for (const bool extended : {false, true}) {
    for (unsigned code = 1; code < 0x80; ++code) {
      if (static_cast<int>(PlaceOfKey(0, code, extended)) == usage) {
        return Scan{0, code, extended};
      }
    }
  }
  return {};
}

// The one code point of a key value, or 0 for a name ("Enter", "Dead").
char32_t CodePoint(const std::string& value) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(value[i]); };
  if (value.size() == 1) {
    return byte(0);
  }
  if (value.size() == 2 && (byte(0) & 0xE0U) == 0xC0U) {
    return (byte(0) & 0x1FU) << 6U | (byte(1) & 0x3FU);
  }
  if (value.size() == 3 && (byte(0) & 0xF0U) == 0xE0U) {
    return (byte(0) & 0x0FU) << 12U | (byte(1) & 0x3FU) << 6U | (byte(2) & 0x3FU);
  }
  return 0;
}

KeyboardState StateOf(const cases::State& state) {
  return KeyboardState{.shift = state.shift(),
                       .ctrl = state.ctrl(),
                       .alt = state.alt(),
                       .right_alt = state.held.count("AltRight") > 0,
                       .caps_lock = state.caps,
                       .num_lock = state.num};
}

// The window's messages for each step: WM_KEYDOWN (WM_SYSKEYDOWN with Alt,
// its context bit set), the repeat bit for an auto-repeat; the character
// as the case's layout types it, as the layout's own would say.
class WindowsCases final : public cases::Machine {
 public:
  void KeyDown(const cases::KeyInfo& key, bool repeat, const cases::State& state) override {
    pressed_ = &key;
    pressed_state_ = state;
    Message(state.alt() ? WM_SYSKEYDOWN : WM_KEYDOWN, key, repeat, state);
  }
  void KeyUp(const cases::KeyInfo& key, const cases::State& state) override {
    Message(state.alt() ? WM_SYSKEYUP : WM_KEYUP, key, false, state);
  }
  void Focus(const std::vector<cases::KeyInfo>& held, const cases::State& /*state*/) override {
    HeldPlaces places;
    for (const cases::KeyInfo& key : held) {
      places.set(static_cast<std::size_t>(key.usage));
    }
    input_.OnFocusGained(places);
  }
  void Blur(const cases::State& /*state*/) override { input_.OnFocusLost(); }
  void PointerDown(const std::string& kind, int id, bool primary, double x, double y,
                   const cases::State& state) override {
    Pointer(WindowsInput::PointerAction::kDown, kind, id, primary, x, y, state);
  }
  void PointerMove(const std::string& kind, int id, double x, double y,
                   const cases::State& state) override {
    Pointer(WindowsInput::PointerAction::kMove, kind, id, true, x, y, state);
  }
  void PointerUp(const std::string& kind, int id, const cases::State& state) override {
    Pointer(WindowsInput::PointerAction::kUp, kind, id, true, 0, 0, state);
  }
  void Wait(const cases::State& state) override { rules_.CheckHolds(state.now_ms * kNanosPerMs); }
  std::vector<std::string> Take() override { return cases::TakeAll(rules_); }

 private:
  void Message(UINT message, const cases::KeyInfo& key, bool repeat, const cases::State& state) {
    const Scan scan = ScanOf(key.usage, state.ctrl());
    std::uint32_t bits = scan.code << 16U;
    bits |= scan.extended ? 1U << 24U : 0U;
    bits |= state.alt() ? 1U << 29U : 0U;
    bits |= repeat ? 1U << 30U : 0U;
    if (message == WM_KEYUP || message == WM_SYSKEYUP) {
      bits |= 3U << 30U;
    }
    input_.OnKeyMessage(message, scan.vk, static_cast<LPARAM>(bits), StateOf(state),
                        state.now_ms * kNanosPerMs);
  }
  void Pointer(WindowsInput::PointerAction action, const std::string& kind, int id, bool primary,
               double x, double y, const cases::State& state) {
    const PointerKind pointer = kind == "touch" ? PointerKind::kTouch
                                : kind == "pen" ? PointerKind::kPen
                                                : PointerKind::kMouse;
    input_.OnPointer(action,
                     PointerEvent{.kind = pointer,
                                  .id = pointer == PointerKind::kMouse ? 0 : id + 1,
                                  .primary = primary,
                                  .x = x,
                                  .y = y,
                                  .width = cases::kWindowWidth,
                                  .height = cases::kWindowHeight},
                     state.now_ms * kNanosPerMs);
  }
  // The layout types the key of the message being handled.
  char32_t Character(const KeyboardState& /*state*/, bool& altgr) const {
    altgr = false;
    return pressed_ == nullptr ? 0 : CodePoint(pressed_state_.KeyValue(*pressed_));
  }

  InputRules rules_;
  const cases::KeyInfo* pressed_ = nullptr;
  cases::State pressed_state_;
  WindowsInput input_{rules_, [this](unsigned, unsigned, bool, const KeyboardState& state,
                                     bool& altgr) { return Character(state, altgr); }};
};

TEST(WindowsInputTest, TheTableOfInputCases) {
  const cases::Table table = cases::Read(KEYSHOW_TEST_DATA "/input_cases.txt");
  ASSERT_FALSE(table.cases.empty());
  for (const cases::Case& c : table.cases) {
    WindowsCases machine;
    EXPECT_EQ(cases::Run(table, c, machine), "") << c.name;
  }
}

// The hook's own messages: their modifiers came with them, and the
// system never marks their auto-repeats.
TEST(WindowsInputTest, KeysTheHookHeldComeWithTheirModifiersAndRepeatOnce) {
  InputRules rules;
  WindowsInput input(rules, [](unsigned, unsigned, bool, const KeyboardState&, bool& altgr) {
    altgr = false;
    return char32_t{0};
  });
  const LPARAM alt_tab = 0x0F | KeyboardHook::kAlt;
  EXPECT_EQ(input.OnHookedKey(VK_TAB, alt_tab, {}, 0), InputRules::Outcome::kKey);
  EXPECT_EQ(input.OnHookedKey(VK_TAB, alt_tab, {}, 1), InputRules::Outcome::kNothing);  // held
  input.OnHookedKey(VK_TAB, alt_tab | KeyboardHook::kUp, {}, 2);
  const LPARAM alt_f4 = 0x3E | KeyboardHook::kAlt;
  EXPECT_EQ(input.OnHookedKey(VK_F4, alt_f4, {}, 3), InputRules::Outcome::kKey);
  EXPECT_EQ(rules.TakeKey()->character, '\t');
  EXPECT_EQ(rules.TakeKey()->scan_code, 0x6B);  // Alt+F4's own code
  // The Windows key alone is a modifier: no key.
  EXPECT_EQ(input.OnHookedKey(VK_LWIN, 0x5B | KeyboardHook::kExtended, {}, 4),
            InputRules::Outcome::kNothing);
  // A focus lost forgets what the hook had down.
  input.OnFocusLost();
  EXPECT_EQ(input.OnHookedKey(VK_TAB, alt_tab, {}, 5), InputRules::Outcome::kKey);
}

// The layout's own characters, through the system (US under wine).
TEST(WindowsInputTest, TheLayoutTypesWithShiftAndCapsLockNeverWithCtrl) {
  const auto typed = [](unsigned vk, unsigned scan, const KeyboardState& state) {
    bool altgr = true;
    const char32_t c = LayoutCharacter(vk, scan, false, state, altgr);
    EXPECT_FALSE(altgr);
    return c;
  };
  EXPECT_EQ(typed('A', 0x1E, {}), U'a');
  EXPECT_EQ(typed('A', 0x1E, {.shift = true}), U'A');
  EXPECT_EQ(typed('A', 0x1E, {.caps_lock = true}), U'A');
  EXPECT_EQ(typed('1', 0x02, {.shift = true}), U'!');
  // Ctrl and Alt are the rules' to apply: the key still types its letter.
  EXPECT_EQ(typed('C', 0x2E, {.ctrl = true, .alt = true}), U'c');
  EXPECT_EQ(typed(VK_F5, 0x3F, {}), U'\0');
}

}  // namespace
}  // namespace keyshow
