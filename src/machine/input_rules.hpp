// What counts as a key, for every machine: the machine translates its own
// keyboard, pointer and focus events into the plain form below, and these
// rules turn them into the entries of the PC's keyboard buffer and the
// Ctrl+Break flag. The rules:
// - a key is a key by its place: a key press gives its buffer entry (see
//   BufferEntryFor), whatever the keyboard's layout; a dead key (one that
//   types nothing until the next key) is one key too; a modifier or lock
//   key alone, Pause without Ctrl and a key the PC keyboard does not have
//   give none;
// - an auto-repeat gives none: a held key is one press;
// - a key already down when the show gets the keyboard focus gives none
//   until it is let go (a Ctrl+Break still held included);
// - Ctrl with Pause (Break) sets the Ctrl+Break flag; so does Ctrl+Shift+Q
//   held for kHoldNanos with no other key pressed meanwhile, for keyboards
//   without a Break key. A parent types that chord by its letter: Q is the
//   key that types Q in the keyboard's layout (on French AZERTY where the
//   US layout has A, on Dvorak where it has X), and also the key at the US
//   layout's Q place, for layouts without Latin letters;
// - a mouse click, a tap or a pen press is one key (a space);
// - a primary pointer held still on the top-left corner for kHoldNanos sets
//   the Ctrl+Break flag, for a tablet, which has no keyboard.
// Times are nanoseconds from any start of the machine's choice.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>

#include "machine/key.hpp"

namespace keyshow {

// A key by its place on the keyboard, as the USB HID keyboard usage numbers
// it. SDL's scan codes are these numbers, and the DOM's KeyboardEvent.code
// names the same places ("KeyA" is kA, "Pause" is kPause). Only the places
// the rules tell apart are named; any other usage below kPlaces may be given.
enum class KeyPlace : std::uint8_t {
  kNone = 0,  // the machine does not know the key's place
  kA = 4,     // to kZ = 29
  kQ = 20,
  kZ = 29,
  k1 = 30,  // to k9 = 38, then k0
  k0 = 39,
  kEnter = 40,
  kEscape = 41,
  kBackspace = 42,
  kTab = 43,
  kSpace = 44,
  kMinus = 45,  // the punctuation keys, to kSlash
  kSlash = 56,
  kCapsLock = 57,
  kF1 = 58,  // to kF12 = 69
  kF10 = 67,
  kF11 = 68,
  kF12 = 69,
  kScrollLock = 71,
  kPause = 72,
  kInsert = 73,
  kHome = 74,
  kPageUp = 75,
  kDelete = 76,
  kEnd = 77,
  kPageDown = 78,
  kRight = 79,
  kLeft = 80,
  kDown = 81,
  kUp = 82,
  kNumLock = 83,
  kKeypadDivide = 84,
  kKeypadMultiply = 85,
  kKeypadMinus = 86,
  kKeypadPlus = 87,
  kKeypadEnter = 88,
  kKeypad1 = 89,  // to kKeypad9 = 97, then kKeypad0
  kKeypad0 = 98,
  kKeypadPeriod = 99,
  kIntlBackslash = 100,  // the key left of Z on ISO keyboards
  kLeftCtrl = 224,
  kLeftShift = 225,
  kLeftAlt = 226,
  kLeftGui = 227,
  kRightCtrl = 228,
  kRightShift = 229,
  kRightAlt = 230,  // AltGr
  kRightGui = 231,
};
inline constexpr std::size_t kPlaces = 256;
using HeldPlaces = std::bitset<kPlaces>;

// The modifiers really down at the moment of an event (not as a lost
// release may have left a library's state), and Num Lock's state.
struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool num_lock = false;
};

// A key going down (named so apart from X11's KeyPress macro).
struct KeyStroke {
  KeyPlace place = KeyPlace::kNone;
  // The character the key types as pressed in the keyboard's layout, with
  // Shift and Caps Lock as the layout applies them ('A' with Shift, '!' for
  // Shift+1 on the US layout), or 0 for a key that types none (function,
  // cursor, modifier keys, a dead key). Not changed by Ctrl or Alt: those
  // the rules apply.
  char32_t character = 0;
  Modifiers modifiers;
  bool repeat = false;  // an auto-repeat of a key held down
};

enum class PointerKind : std::uint8_t { kMouse, kTouch, kPen };

// A pointer going down, moving or lifting, in the show's window or page:
// x, y from its top-left corner and the window's width and height, all in
// the same units (pixels).
struct PointerEvent {
  PointerKind kind = PointerKind::kMouse;
  int id = 0;           // tells one finger from another
  bool primary = true;  // the first finger down, or the mouse
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The rules, with the keyboard buffer and the Ctrl+Break flag they fill.
// Not thread-safe: one thread feeds them and takes from them.
class InputRules {
 public:
  static constexpr std::int64_t kHoldNanos = 3'000'000'000;
  // The corner: this share of the window's shorter side, and at least
  // kCornerMin from the top and the left.
  static constexpr double kCornerShare = 0.12;
  static constexpr double kCornerMin = 48;
  // A corner hold moved farther than this is no hold.
  static constexpr double kStillDistance = 12;

  // What an event did.
  enum class Outcome : std::uint8_t { kNothing, kKey, kBreak };

  Outcome OnKeyDown(const KeyStroke& press, std::int64_t now);
  // A key going up; the same key up twice is harmless.
  void OnKeyUp(KeyPlace place);
  // The show gets the keyboard focus, with these keys already down.
  void OnFocusGained(const HeldPlaces& held);
  // The show loses the keyboard (or the page is hidden): holds under way end.
  void OnFocusLost();

  Outcome OnPointerDown(const PointerEvent& event, std::int64_t now);
  void OnPointerMove(const PointerEvent& event);
  // A pointer lifted, or taken over by the system (a cancelled touch).
  void OnPointerUp(int id);

  // Sets the Ctrl+Break flag when a hold has lasted long enough: kBreak.
  Outcome CheckHolds(std::int64_t now);
  // When the hold now under way becomes due, if one is.
  [[nodiscard]] std::optional<std::int64_t> HoldDue() const;

  // The show's side.
  std::optional<Key> TakeKey() { return keys_.Pop(); }
  void EmptyKeyBuffer() { keys_.Clear(); }
  // True once per Ctrl+Break.
  bool TakeBreak();
  [[nodiscard]] bool HasKey() const { return !keys_.Empty(); }
  [[nodiscard]] bool HasBreak() const { return break_; }

 private:
  Outcome Push(Key key);
  Outcome Break();

  KeyBuffer keys_;
  bool break_ = false;
  HeldPlaces held_;
  std::optional<std::int64_t> chord_since_;  // Ctrl+Shift+Q down since
  KeyPlace chord_place_ = KeyPlace::kNone;   // and the place of its Q
  struct CornerHold {
    int id;
    double x;
    double y;
    std::int64_t since;
  };
  std::optional<CornerHold> corner_;
};

// The buffer entry of one key press, by the PC keyboard's codes (US
// layout for the codes of Alt and Ctrl combinations), or none. A character
// outside ASCII, and a typing key that types none as pressed (a dead key),
// give '?'. Auto-repeats and the focus are not looked at here.
std::optional<Key> BufferEntryFor(const KeyStroke& press);

// Ctrl with the Pause key: Ctrl+Break.
inline bool IsBreak(const KeyStroke& press) {
  return press.place == KeyPlace::kPause && press.modifiers.ctrl;
}

// Ctrl and Shift with the key that types Q, or with the key at the US Q
// place: the press that starts a Ctrl+Shift+Q hold.
inline bool StartsChord(const KeyStroke& press) {
  const bool q = press.place == KeyPlace::kQ || press.character == U'q' || press.character == U'Q';
  return q && press.modifiers.ctrl && press.modifiers.shift;
}

}  // namespace keyshow
