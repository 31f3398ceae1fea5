// The Wayland seat's input in the input rules' form. Keys: the
// compositor's key events (the kernel's key codes) as places, by the same
// table as X's key codes, and the character each key types as pressed, from
// xkbcommon's reading of the keymap the compositor sends, with its
// modifiers and locks; the compositor repeats no key, so every key event is
// a press or a release. The pointer and touches: in the coordinates of the
// show's window they are on, of the window's size.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "machine/input_rules.hpp"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace keyshow {

class WaylandInput {
 public:
  using Outcome = InputRules::Outcome;

  explicit WaylandInput(InputRules& rules) : rules_(rules) {}
  WaylandInput(const WaylandInput&) = delete;
  WaylandInput& operator=(const WaylandInput&) = delete;
  ~WaylandInput();

  // The compositor's keymap, as XKB's text; false when xkbcommon cannot
  // read it (the keys then have places but no characters).
  bool SetKeymap(std::string_view text);
  // The modifiers and locks, as the compositor sends them after a change.
  void OnModifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                   std::uint32_t group);
  // A window of the show gets the keyboard with these keys (kernel codes)
  // down.
  void OnKeyboardEnter(std::span<const std::uint32_t> keys);
  void OnKeyboardLeave();
  // A key (a kernel code) goes down or up at `now` (nanoseconds).
  Outcome OnKey(std::uint32_t key, bool pressed, std::int64_t now);

  // The pointer at x, y of a window of width x height.
  void OnPointerMotion(double x, double y, double width, double height);
  // A button of the pointer where it is.
  Outcome OnPointerButton(bool pressed, std::int64_t now);
  // The pointer left the show's windows.
  void OnPointerLeave();

  // A finger on a window of width x height, moved, lifted, or all of them
  // taken over by the compositor.
  Outcome OnTouchDown(std::int32_t id, double x, double y, double width, double height,
                      std::int64_t now);
  void OnTouchMotion(std::int32_t id, double x, double y);
  void OnTouchUp(std::int32_t id);
  void OnTouchCancel();

 private:
  // A press as the rules take it, in the keyboard's state now.
  [[nodiscard]] KeyStroke Press(std::uint32_t key) const;
  [[nodiscard]] PointerEvent Mouse() const;

  InputRules& rules_;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  bool right_alt_ = false;  // AltGr, which counts as an Alt, is down

  double pointer_x_ = 0;
  double pointer_y_ = 0;
  double pointer_width_ = 0;
  double pointer_height_ = 0;
  bool over_window_ = false;

  struct Finger {
    std::int32_t id;
    double width;
    double height;
  };
  std::vector<Finger> fingers_;  // in the order they came down
};

}  // namespace keyshow
