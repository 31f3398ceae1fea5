// The Wayland keyboard in the input rules' form: the compositor's key
// events (the kernel's key codes) as places, by the same table as X's key
// codes, and the character each key types as pressed, from xkbcommon's
// reading of the keymap the compositor sends, with its modifiers and
// locks. The compositor repeats no key: every key event is a press or a
// release.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "machine/input_rules.hpp"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace keyshow {

class WaylandKeys {
 public:
  explicit WaylandKeys(InputRules& rules) : rules_(rules) {}
  WaylandKeys(const WaylandKeys&) = delete;
  WaylandKeys& operator=(const WaylandKeys&) = delete;
  ~WaylandKeys();

  // The compositor's keymap, as XKB's text; false when xkbcommon cannot
  // read it (the keys then have places but no characters).
  bool SetKeymap(std::string_view text);
  // The modifiers and locks, as the compositor sends them after a change.
  void OnModifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                   std::uint32_t group);
  // The show's window gets the keyboard with these keys (kernel codes) down.
  void OnEnter(std::span<const std::uint32_t> keys);
  void OnLeave();
  // A key (a kernel code) goes down or up at `now` (nanoseconds).
  InputRules::Outcome OnKey(std::uint32_t key, bool pressed, std::int64_t now);

  // A press as the rules take it, in the keyboard's state now.
  [[nodiscard]] KeyStroke Press(std::uint32_t key) const;

 private:
  void Clear();

  InputRules& rules_;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  bool right_alt_ = false;  // AltGr, which counts as an Alt, is down
};

}  // namespace keyshow
