// The table of input cases on Wayland: each step as the events a compositor
// sends the show's own client. The keymap of each case's layout is compiled
// from the system's XKB data as a compositor compiles it and sent as text;
// keys come as kernel codes, each followed by the modifiers and locks of
// the compositor's own keyboard state; pointers and touches come in the
// coordinates of an 800 x 600 window.
#include "machines/desktop/wayland_input.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input_cases.hpp"
#include "machines/desktop/sdl_input.hpp"

namespace keyshow {
namespace {

namespace cases = input_cases;

constexpr std::int64_t kNanosPerMs = 1'000'000;

// The kernel's code of a place: the inverse of the desktop's own table.
std::uint32_t KernelCode(int usage) {
  for (unsigned code = 8; code < 256; ++code) {
    if (static_cast<int>(PlaceOfXKeyCode(code)) == usage) {
      return code - 8;
    }
  }
  return 0;
}

struct XkbFree {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

// The compositor's side: its keymap of a layout ("us", "fr", "us(dvorak)")
// and its keyboard's state.
class Compositor {
 public:
  explicit Compositor(const std::string& layout) {
    const std::size_t open = layout.find('(');
    const std::string name = layout.substr(0, open);
    const std::string variant =
        open == std::string::npos ? "" : layout.substr(open + 1, layout.size() - open - 2);
    const xkb_rule_names names{.rules = "evdev",
                               .model = "pc105",
                               .layout = name.c_str(),
                               .variant = variant.c_str(),
                               .options = ""};
    context_.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    keymap_.reset(xkb_keymap_new_from_names(context_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (keymap_) {
      state_.reset(xkb_state_new(keymap_.get()));
      char* text = xkb_keymap_get_as_string(keymap_.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
      // Sent with its terminating zero, as compositors send it.
      text_.assign(text, std::strlen(text) + 1);
      std::free(text);  // NOLINT(cppcoreguidelines-no-malloc): xkbcommon's
    }
  }
  [[nodiscard]] bool ok() const { return state_ != nullptr; }
  [[nodiscard]] const std::string& text() const { return text_; }

  void Key(std::uint32_t code, bool down) {
    xkb_state_update_key(state_.get(), code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  }
  // What the compositor sends after a change: its modifiers, with the locks
  // the case has on.
  void SendModifiers(WaylandInput& input, const cases::State& state) const {
    xkb_mod_mask_t locked = 0;
    if (state.caps) {
      locked |= 1U << xkb_keymap_mod_get_index(keymap_.get(), XKB_MOD_NAME_CAPS);
    }
    if (state.num) {
      locked |= 1U << xkb_keymap_mod_get_index(keymap_.get(), XKB_MOD_NAME_NUM);
    }
    input.OnModifiers(xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED),
                      xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LATCHED), locked,
                      xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_EFFECTIVE));
  }

 private:
  std::unique_ptr<xkb_context, XkbFree> context_;
  std::unique_ptr<xkb_keymap, XkbFree> keymap_;
  std::unique_ptr<xkb_state, XkbFree> state_;
  std::string text_;
};

class WaylandMachine final : public cases::Machine {
 public:
  explicit WaylandMachine(const cases::Table& table) : table_(table) {}

  void KeyDown(const cases::KeyInfo& key, bool repeat, const cases::State& state) override {
    // The compositor repeats no key; a client that repeats makes no presses.
    if (repeat) {
      return;
    }
    const std::uint32_t code = KernelCode(key.usage);
    Prepare(state, code);
    input_.OnKey(code, true, state.now_ms * kNanosPerMs);
    compositor_->Key(code, true);
    compositor_->SendModifiers(input_, state);
  }
  void KeyUp(const cases::KeyInfo& key, const cases::State& state) override {
    const std::uint32_t code = KernelCode(key.usage);
    Prepare(state, code);
    input_.OnKey(code, false, state.now_ms * kNanosPerMs);
    compositor_->Key(code, false);
    compositor_->SendModifiers(input_, state);
  }
  void Focus(const std::vector<cases::KeyInfo>& held, const cases::State& state) override {
    Prepare(state, 0);
    std::vector<std::uint32_t> codes;
    for (const cases::KeyInfo& key : held) {
      codes.push_back(KernelCode(key.usage));
      compositor_->Key(codes.back(), true);
    }
    input_.OnKeyboardEnter(codes);
    compositor_->SendModifiers(input_, state);
  }
  void Blur(const cases::State& /*state*/) override { input_.OnKeyboardLeave(); }
  // A pen comes as the mouse: the show binds no tablet, and compositors
  // move the pointer with the pen of a client that does not.
  void PointerDown(const std::string& kind, int id, bool /*primary*/, double x, double y,
                   const cases::State& state) override {
    const std::int64_t now = state.now_ms * kNanosPerMs;
    if (kind != "touch") {
      input_.OnPointerMotion(x, y, cases::kWindowWidth, cases::kWindowHeight);
      input_.OnPointerButton(true, now);
    } else {
      input_.OnTouchDown(id, x, y, cases::kWindowWidth, cases::kWindowHeight, now);
    }
  }
  void PointerMove(const std::string& kind, int id, double x, double y,
                   const cases::State& /*state*/) override {
    if (kind != "touch") {
      input_.OnPointerMotion(x, y, cases::kWindowWidth, cases::kWindowHeight);
    } else {
      input_.OnTouchMotion(id, x, y);
    }
  }
  void PointerUp(const std::string& kind, int id, const cases::State& /*state*/) override {
    if (kind != "touch") {
      input_.OnPointerButton(false, 0);
    } else {
      input_.OnTouchUp(id);
    }
  }
  void Wait(const cases::State& state) override { rules_.CheckHolds(state.now_ms * kNanosPerMs); }
  std::vector<std::string> Take() override { return cases::TakeAll(rules_); }

 private:
  // What the compositor has sent before an event of the key `code`: the
  // keymap of the case's layout when it changes (its keyboard's state kept:
  // the keys down before, but this one), and the locks when they change.
  void Prepare(const cases::State& state, std::uint32_t code) {
    if (!compositor_ || layout_ != state.layout) {
      layout_ = state.layout;
      compositor_ = std::make_unique<Compositor>(layout_);
      ASSERT_TRUE(compositor_->ok()) << "no XKB keymap for " << layout_;
      ASSERT_TRUE(input_.SetKeymap(compositor_->text()));
      for (const std::string& held : state.held) {
        if (const std::uint32_t down = KernelCode(table_.Key("us", held).usage); down != code) {
          compositor_->Key(down, true);
        }
      }
    } else if (state.caps == sent_caps_ && state.num == sent_num_) {
      return;
    }
    sent_caps_ = state.caps;
    sent_num_ = state.num;
    compositor_->SendModifiers(input_, state);
  }

  const cases::Table& table_;
  InputRules rules_;
  WaylandInput input_{rules_};
  std::string layout_;
  std::unique_ptr<Compositor> compositor_;
  bool sent_caps_ = false;
  bool sent_num_ = false;
};

TEST(WaylandInputTest, TheTableOfInputCases) {
  const cases::Table table = cases::Read(KEYSHOW_TEST_DATA "/input_cases.txt");
  ASSERT_FALSE(table.cases.empty());
  for (const cases::Case& c : table.cases) {
    WaylandMachine machine(table);
    EXPECT_EQ(cases::Run(table, c, machine), "") << c.name;
  }
}

TEST(WaylandInputTest, AKeymapThatCannotBeReadLeavesKeysByTheirPlaces) {
  InputRules rules;
  WaylandInput input(rules);
  EXPECT_FALSE(input.SetKeymap("xkb_keymap { not a keymap"));
  // The A key, kernel code 30: a key by its place, typing no character.
  EXPECT_EQ(input.OnKey(30, true, 0), InputRules::Outcome::kKey);
  EXPECT_EQ(cases::TakeAll(rules), std::vector<std::string>{"3F.00"});
}

}  // namespace
}  // namespace keyshow
