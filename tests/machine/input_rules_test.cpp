// The input rules and the silence rule, as the core has them: the table of
// input cases played on the rules themselves.
#include "machine/input_rules.hpp"

#include <gtest/gtest.h>

#include "input_cases.hpp"
#include "machine/silence_rule.hpp"

namespace keyshow {
namespace {

namespace cases = input_cases;

constexpr std::int64_t kNanosPerMs = 1'000'000;

// The rules fed the table's steps in their own form, as a machine that
// knows each key's place and character would.
class RulesMachine final : public cases::Machine {
 public:
  void KeyDown(const cases::KeyInfo& key, bool repeat, const cases::State& state) override {
    const std::string value = state.KeyValue(key);
    KeyStroke press{.place = static_cast<KeyPlace>(key.usage),
                    .modifiers = {.shift = state.shift(),
                                  .ctrl = state.ctrl(),
                                  .alt = state.alt(),
                                  .num_lock = state.num},
                    .repeat = repeat};
    // One byte is the character itself. Two bytes count only if the first has the form 110xxxxx,
    // the start of a UTF-8 pair: "F1" fails, as 46 hex masked with E0 gives 40. Names such as that
    // leave the character unset, and the rules must go by the place.
    if (value.size() == 1) {
      press.character = static_cast<unsigned char>(value[0]);
    } else if (value.size() == 2 && (static_cast<unsigned char>(value[0]) & 0xE0U) == 0xC0U) {
      // For ü, bytes C3 BC: 3 shifted left by 6 is C0, and with 3C it makes FC.
      press.character = (static_cast<unsigned char>(value[0]) & 0x1FU) << 6U |
                        (static_cast<unsigned char>(value[1]) & 0x3FU);
    }
    rules_.OnKeyDown(press, Now(state));
  }
  void KeyUp(const cases::KeyInfo& key, const cases::State& /*state*/) override {
    rules_.OnKeyUp(static_cast<KeyPlace>(key.usage));
  }
  void Focus(const std::vector<cases::KeyInfo>& held, const cases::State& /*state*/) override {
    HeldPlaces places;
    for (const cases::KeyInfo& key : held) {
      // The usage number is the index of the place, so the order of the held keys does not matter.
      places.set(static_cast<std::size_t>(key.usage));
    }
    rules_.OnFocusGained(places);
  }
  void Blur(const cases::State& /*state*/) override { rules_.OnFocusLost(); }
  void PointerDown(const std::string& kind, int id, bool primary, double x, double y,
                   const cases::State& state) override {
    rules_.OnPointerDown(Pointer(kind, id, primary, x, y), Now(state));
  }
  void PointerMove(const std::string& kind, int id, double x, double y,
                   const cases::State& /*state*/) override {
    // A move step in the table does not say whether its pointer is the primary one, so true is
    // passed for each.
    rules_.OnPointerMove(Pointer(kind, id, true, x, y));
  }
  void PointerUp(const std::string& /*kind*/, int id, const cases::State& /*state*/) override {
    rules_.OnPointerUp(id);
  }
  void Wait(const cases::State& state) override { rules_.CheckHolds(Now(state)); }
  std::vector<std::string> Take() override { return cases::TakeAll(rules_); }

 private:
  static std::int64_t Now(const cases::State& state) { return state.now_ms * kNanosPerMs; }
  static PointerEvent Pointer(const std::string& kind, int id, bool primary, double x, double y) {
    // A kind other than "mouse" or "touch" becomes a pen. The window's size travels with every
    // event, as the rules here have no window to ask.
    return PointerEvent{.kind = kind == "mouse"   ? PointerKind::kMouse
                                : kind == "touch" ? PointerKind::kTouch
                                                  : PointerKind::kPen,
                        .id = id,
                        .primary = primary,
                        .x = x,
                        .y = y,
                        .width = cases::kWindowWidth,
                        .height = cases::kWindowHeight};
  }
  InputRules rules_;
};

TEST(InputRulesTest, TheTableOfInputCases) {
  const cases::Table table = cases::Read(KEYSHOW_TEST_DATA "/input_cases.txt");
  ASSERT_FALSE(table.cases.empty());
  for (const cases::Case& c : table.cases) {
    RulesMachine machine;
    EXPECT_EQ(cases::Run(table, c, machine), "") << c.name;
  }
}

TEST(InputRulesTest, AFullBufferDropsFurtherKeys) {
  InputRules rules;
  const KeyStroke a{.place = KeyPlace::kA, .character = 'a'};
  for (std::size_t i = 0; i < KeyBuffer::kCapacity + 3; ++i) {
    rules.OnKeyDown(a, 0);
    // Without the release, the next press would be of a key still held down, not a fresh stroke.
    rules.OnKeyUp(KeyPlace::kA);
  }
  std::size_t taken = 0;
  // Taking goes on until no key is left. All strokes are alike, so the count shows that three were
  // dropped but not which.
  while (rules.TakeKey()) {
    ++taken;
  }
  EXPECT_EQ(taken, KeyBuffer::kCapacity);
}

TEST(SilenceRuleTest, TheDeviceClosesAfterTwoSecondsOfSilenceAndCountsAfreshFromAKey) {
  constexpr std::int64_t kSecond = kUnitsPerSecond;
  SilenceRule silence;
  // The count runs from time 0 although the speaker has never been on, so a device that never
  // sounds comes due too.
  EXPECT_EQ(silence.CloseDue(), SilenceRule::kQuietUnits) << "silent from the start";
  silence.OnSpeaker(kSecond, 440);
  EXPECT_FALSE(silence.CloseNow(10 * kSecond)) << "never while it sounds";
  EXPECT_EQ(silence.CloseDue(), std::nullopt);
  silence.OnKey(2 * kSecond);  // a key while it sounds changes nothing
  silence.OnSpeaker(3 * kSecond, 0);
  // Silence began at 3 s, so closing is due at 5 s: one unit earlier is too soon, and the exact
  // moment is enough.
  EXPECT_FALSE(silence.CloseNow(5 * kSecond - 1));
  EXPECT_TRUE(silence.CloseNow(5 * kSecond));
  // The key moves the due time to 6 + 2 = 8 s, though the speaker has been off since 3 s.
  silence.OnKey(6 * kSecond);
  EXPECT_FALSE(silence.CloseNow(8 * kSecond - 1));
  EXPECT_EQ(silence.CloseDue(), 8 * kSecond);
}

}  // namespace
}  // namespace keyshow
