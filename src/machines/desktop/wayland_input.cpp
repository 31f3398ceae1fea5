/*
 * Turns Wayland seat events into calls on the input rules, which decide the outcome of each press.
 * SetKeymap and OnModifiers keep an xkbcommon state up to date, and a key press reads its
 * character and modifiers from it; the key's place comes from the key code alone, so keys still
 * work without a keymap. Pointer buttons carry no position here, so the last motion's place and
 * window size are kept for them. Touches are followed in a list, because later motions and a
 * cancel need what was noted when the finger came down.
 */
#include "machines/desktop/wayland_input.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <string>

#include "machines/desktop/sdl_input.hpp"

namespace keyshow {

namespace {

// The mouse's pointer id, as the SDL machine numbers it; fingers have ids
// of their own from 0 up.
constexpr int kMouseId = -1;

// X's key codes are the kernel's plus 8, and so are XKB's.
constexpr std::uint32_t kXkbOffset = 8;

// The kernel's code for the A key is 30, so the table is asked for 38.
KeyPlace PlaceOf(std::uint32_t key) { return PlaceOfXKeyCode(key + kXkbOffset); }

bool Active(xkb_state* state, const char* modifier) {
  return xkb_state_mod_name_is_active(state, modifier, XKB_STATE_MODS_EFFECTIVE) > 0;
}

}  // namespace

WaylandInput::~WaylandInput() {
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

bool WaylandInput::SetKeymap(std::string_view text) {
  if (context_ == nullptr) {
    // Only the keymap the compositor sends: no include paths, no names
    // from the environment.
    context_ = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                              XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (context_ == nullptr) {
      return false;
    }
  }
  // The compositor's text may end with its terminating zero.
  while (!text.empty() && text.back() == '\0') {
    text.remove_suffix(1);
  }
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(
      context_, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  // The new keymap and state are complete before the old pair is let go, so text that cannot be
  // read leaves the previous keymap in use.
  xkb_state* state = keymap == nullptr ? nullptr : xkb_state_new(keymap);
  if (state == nullptr) {
    xkb_keymap_unref(keymap);
    return false;
  }
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  // A fresh state has no modifier or lock set; these come with the next OnModifiers.
  state_ = state;
  return true;
}

void WaylandInput::OnModifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                               std::uint32_t group) {
  if (state_ != nullptr) {
    // The compositor has already worked out the layout, so its group goes in whole as the locked
    // layout, with the depressed and latched ones zero.
    xkb_state_update_mask(state_, depressed, latched, locked, 0, 0, group);
  }
}

void WaylandInput::OnKeyboardEnter(std::span<const std::uint32_t> keys) {
  HeldPlaces held;
  for (const std::uint32_t key : keys) {
    // Keys without a place all land on the kNone bit, which is cleared below so that they do not
    // count as a held key.
    held.set(static_cast<std::size_t>(PlaceOf(key)));
  }
  held.reset(static_cast<std::size_t>(KeyPlace::kNone));
  // An AltGr already down when the focus comes has no press event here, so it is picked up from
  // the held keys.
  right_alt_ = held.test(static_cast<std::size_t>(KeyPlace::kRightAlt));
  rules_.OnFocusGained(held);
}

void WaylandInput::OnKeyboardLeave() {
  right_alt_ = false;
  rules_.OnFocusLost();
}

KeyStroke WaylandInput::Press(std::uint32_t key) const {
  KeyStroke press{.place = PlaceOf(key)};
  if (state_ == nullptr) {
    return press;
  }
  // The key's symbol as the layout gives it with the Shift and Caps Lock
  // of now; Ctrl and Alt change no symbol, and those the rules apply.
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, key + kXkbOffset);
  // A key that types nothing, such as an arrow, gives 0 here and fails the test below, so the
  // stroke goes on with its place only.
  const std::uint32_t c = xkb_keysym_to_utf32(sym);
  // The control characters of Enter, Tab, Escape, Backspace and Delete
  // type nothing: those keys are known by their places.
  if (c >= 0x20 && c != 0x7F) {
    press.character = static_cast<char32_t>(c);
  }
  press.modifiers = Modifiers{.shift = Active(state_, XKB_MOD_NAME_SHIFT),
                              .ctrl = Active(state_, XKB_MOD_NAME_CTRL),
                              // AltGr is an Alt too, as on X11.
                              .alt = Active(state_, XKB_MOD_NAME_ALT) || right_alt_,
                              .num_lock = Active(state_, XKB_MOD_NAME_NUM)};
  return press;
}

WaylandInput::Outcome WaylandInput::OnKey(std::uint32_t key, bool pressed, std::int64_t now) {
  const KeyPlace place = PlaceOf(key);
  if (!pressed) {
    if (place == KeyPlace::kRightAlt) {
      right_alt_ = false;
    }
    rules_.OnKeyUp(place);
    return Outcome::kNothing;
  }
  const KeyStroke press = Press(key);

  // Set only after Press has read the flag, so that AltGr's own press is not marked as Alt by it,
  // while the keys pressed after it are.
  if (place == KeyPlace::kRightAlt) {
    right_alt_ = true;
  }
  return rules_.OnKeyDown(press, now);
}

PointerEvent WaylandInput::Mouse() const {
  return PointerEvent{.kind = PointerKind::kMouse,
                      .id = kMouseId,
                      .primary = true,
                      .x = pointer_x_,
                      .y = pointer_y_,
                      .width = pointer_width_,
                      .height = pointer_height_};
}

void WaylandInput::OnPointerMotion(double x, double y, double width, double height) {
  pointer_x_ = x;
  pointer_y_ = y;
  pointer_width_ = width;
  pointer_height_ = height;
  over_window_ = true;
  rules_.OnPointerMove(Mouse());
}

// A release is passed on even when the pointer is off the windows, so that no press stays open in
// the rules; a press needs a known position and counts only over a window.
WaylandInput::Outcome WaylandInput::OnPointerButton(bool pressed, std::int64_t now) {
  if (!pressed) {
    rules_.OnPointerUp(kMouseId);
    return Outcome::kNothing;
  }
  // Any button, as on X11.
  return over_window_ ? rules_.OnPointerDown(Mouse(), now) : Outcome::kNothing;
}

void WaylandInput::OnPointerLeave() {
  over_window_ = false;
  // Leaving also ends a press under way, as if the button had been let go.
  rules_.OnPointerUp(kMouseId);
}

WaylandInput::Outcome WaylandInput::OnTouchDown(std::int32_t id, double x, double y, double width,
                                                double height, std::int64_t now) {
  // Touch motions come without a window size, so the size is kept with the finger. The finger is
  // added before the count is read: a size of 1 means that no other was down.
  fingers_.push_back(Finger{.id = id, .width = width, .height = height});
  return rules_.OnPointerDown(PointerEvent{.kind = PointerKind::kTouch,
                                           .id = id,
                                           .primary = fingers_.size() == 1,
                                           .x = x,
                                           .y = y,
                                           .width = width,
                                           .height = height},
                              now);
}

void WaylandInput::OnTouchMotion(std::int32_t id, double x, double y) {
  // A motion for an id not in the list is dropped. The finger longest down is the primary one:
  // with 0 and then 1 down, lifting 0 makes 1 primary in its next motion.
  for (const Finger& finger : fingers_) {
    if (finger.id == id) {
      rules_.OnPointerMove(PointerEvent{.kind = PointerKind::kTouch,
                                        .id = id,
                                        .primary = fingers_.front().id == id,
                                        .x = x,
                                        .y = y,
                                        .width = finger.width,
                                        .height = finger.height});
    }
  }
}

void WaylandInput::OnTouchUp(std::int32_t id) {
  std::erase_if(fingers_, [id](const Finger& finger) { return finger.id == id; });
  rules_.OnPointerUp(id);
}

void WaylandInput::OnTouchCancel() {
  // A cancel names no finger, so each one still listed is lifted in the rules before the list is
  // emptied.
  for (const Finger& finger : fingers_) {
    rules_.OnPointerUp(finger.id);
  }
  fingers_.clear();
}

}  // namespace keyshow
