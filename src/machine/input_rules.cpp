/*
 * Turns key, pointer and focus events into PC keyboard buffer entries and a break flag. A key
 * press passes the repeat and held-key filter, then the chord and break checks, and last
 * BufferEntryFor, which tries function, cursor, keypad and character keys in that order. Pointer
 * presses put a space in the same buffer and may start a corner hold. A hold is only a stored
 * start time, so it takes effect when CheckHolds is called with a `now` from the same clock as the
 * events.
 */
#include "machine/input_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace keyshow {

namespace {

// PC keyboard scan codes of the keys whose codes the buffer can carry.
constexpr std::uint8_t kScanF1 = 0x3B;
// Each F1 code starts a run of ten for F1 to F10: with Shift, 0x54 to 0x5D.
constexpr std::uint8_t kScanShiftF1 = 0x54;
constexpr std::uint8_t kScanCtrlF1 = 0x5E;
constexpr std::uint8_t kScanAltF1 = 0x68;
constexpr std::uint8_t kScanF11 = 0x85;   // F12 follows; then Shift, Ctrl, Alt pairs
constexpr std::uint8_t kScanAlt1 = 0x78;  // Alt+1 to Alt+9, then Alt+0

// Letters A to Z on the PC keyboard.
constexpr std::array<std::uint8_t, 26> kLetterScan = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

struct CursorKey {
  KeyPlace place;
  std::uint8_t scan;       // plain, and with Shift
  std::uint8_t ctrl_scan;  // with Ctrl
};

constexpr std::array<CursorKey, 10> kCursorKeys = {{
    {KeyPlace::kInsert, 0x52, 0x92},
    {KeyPlace::kDelete, 0x53, 0x93},
    {KeyPlace::kHome, 0x47, 0x77},
    {KeyPlace::kEnd, 0x4F, 0x75},
    {KeyPlace::kPageUp, 0x49, 0x84},
    {KeyPlace::kPageDown, 0x51, 0x76},
    {KeyPlace::kUp, 0x48, 0x8D},
    {KeyPlace::kDown, 0x50, 0x91},
    {KeyPlace::kLeft, 0x4B, 0x73},
    {KeyPlace::kRight, 0x4D, 0x74},
}};

// The keypad without Num Lock: the cursor keys of its digits, 0 to 9.
constexpr std::array<std::uint8_t, 10> kKeypadCursorScan = {
    0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49,
};

int Index(KeyPlace place) { return static_cast<int>(place); }

bool Between(KeyPlace place, KeyPlace first, KeyPlace last) {
  return Index(place) >= Index(first) && Index(place) <= Index(last);
}

bool IsModifierOrLock(KeyPlace place) {
  return Between(place, KeyPlace::kLeftCtrl, KeyPlace::kRightGui) || place == KeyPlace::kCapsLock ||
         place == KeyPlace::kNumLock || place == KeyPlace::kScrollLock;
}

// The keys that type characters on the PC's keyboard, whatever the layout:
// letters, digits and punctuation.
bool IsTypingPlace(KeyPlace place) {
  // kA to k0 covers letters and digits in one run of usages. Enter to Space (40 to 44) lie between
  // the two ranges and are left out.
  return Between(place, KeyPlace::kA, KeyPlace::k0) ||
         Between(place, KeyPlace::kMinus, KeyPlace::kSlash) || place == KeyPlace::kIntlBackslash;
}

// Ctrl and Shift may be pressed and let go around the Q of a Ctrl+Shift+Q
// hold without spoiling it.
bool IsCtrlOrShift(KeyPlace place) {
  return place == KeyPlace::kLeftCtrl || place == KeyPlace::kRightCtrl ||
         place == KeyPlace::kLeftShift || place == KeyPlace::kRightShift;
}

std::optional<Key> FunctionKey(const KeyStroke& press) {
  const Modifiers& mod = press.modifiers;
  if (Between(press.place, KeyPlace::kF11, KeyPlace::kF12)) {
    const int which = Index(press.place) - Index(KeyPlace::kF11);
    int group = 0;
    // Alt wins over Ctrl, and Ctrl over Shift, when several are down.
    if (mod.alt) {
      group = 3;
    } else if (mod.ctrl) {
      group = 2;
    } else if (mod.shift) {
      group = 1;
    }
    // Two codes per group: Ctrl+F12 is 0x85 + 2 * 2 + 1 = 0x8A.
    return Key::Extended(static_cast<std::uint8_t>(kScanF11 + 2 * group + which));
  }
  if (!Between(press.place, KeyPlace::kF1, KeyPlace::kF10)) {
    return std::nullopt;
  }
  std::uint8_t base = kScanF1;
  if (mod.alt) {
    base = kScanAltF1;
  } else if (mod.ctrl) {
    base = kScanCtrlF1;
  } else if (mod.shift) {
    base = kScanShiftF1;
  }
  return Key::Extended(static_cast<std::uint8_t>(base + Index(press.place) - Index(KeyPlace::kF1)));
}

std::optional<Key> KeypadKey(const KeyStroke& press) {
  if (Between(press.place, KeyPlace::kKeypad1, KeyPlace::kKeypad0)) {
    // The usage numbers run 1 to 9, then 0.
    const int digit =
        press.place == KeyPlace::kKeypad0 ? 0 : Index(press.place) - Index(KeyPlace::kKeypad1) + 1;
    // Only Num Lock decides here; Shift, Ctrl and Alt are ignored. Keypad 7 gives '7' with it and
    // 0x47, the Home code, without.
    if (press.modifiers.num_lock) {
      return Key::Character(static_cast<char>('0' + digit));
    }
    return Key::Extended(kKeypadCursorScan[static_cast<std::size_t>(digit)]);
  }
  switch (press.place) {
    case KeyPlace::kKeypadPeriod:
      return press.modifiers.num_lock ? Key::Character('.') : Key::Extended(0x53);
    case KeyPlace::kKeypadEnter: return Key::Character('\r');
    case KeyPlace::kKeypadPlus: return Key::Character('+');
    case KeyPlace::kKeypadMinus: return Key::Character('-');
    case KeyPlace::kKeypadMultiply: return Key::Character('*');
    case KeyPlace::kKeypadDivide: return Key::Character('/');
    default: return std::nullopt;
  }
}

std::optional<Key> CharacterKey(const KeyStroke& press) {
  const Modifiers& mod = press.modifiers;
  // Taken before the modifiers are looked at, so Shift+Tab is still a plain tab.
  switch (press.place) {
    case KeyPlace::kEnter: return Key::Character('\r');
    case KeyPlace::kBackspace: return Key::Character('\b');
    case KeyPlace::kTab: return Key::Character('\t');
    case KeyPlace::kEscape: return Key::Character('\x1b');
    default: break;
  }
  // Goes by place and must precede the character tests, or Alt+1 would give '1'. Alt+0 is 0x78 +
  // 39 - 30 = 0x81.
  if (mod.alt && Between(press.place, KeyPlace::k1, KeyPlace::k0)) {
    return Key::Extended(
        static_cast<std::uint8_t>(kScanAlt1 + Index(press.place) - Index(KeyPlace::k1)));
  }
  const char32_t c = press.character;
  const bool lower = c >= U'a' && c <= U'z';
  if (lower || (c >= U'A' && c <= U'Z')) {
    // Both cases share an index, so Ctrl+C and Ctrl+Shift+C both give 2 + 1 = 3.
    const auto index = static_cast<std::size_t>(c - (lower ? U'a' : U'A'));
    if (mod.alt) {
      return Key::Extended(kLetterScan[index]);
    }
    if (mod.ctrl) {
      return Key::Character(static_cast<char>(index + 1));
    }
    return Key::Character(static_cast<char>(c));
  }
  if (c >= U' ' && c < 0x7F) {
    return Key::Character(static_cast<char>(c));
  }
  // Control characters and 0x7F match neither test and give no entry.
  if (c >= 0x80 || (c == 0 && IsTypingPlace(press.place))) {
    return Key::Character('?');  // a letter of another layout, or a dead key
  }
  return std::nullopt;
}

}  // namespace

std::optional<Key> BufferEntryFor(const KeyStroke& press) {
  if (IsModifierOrLock(press.place) || press.place == KeyPlace::kPause) {
    return std::nullopt;
  }
  // The place-based lookups come first, so a character reported with a cursor or keypad key cannot
  // override its code.
  if (std::optional<Key> key = FunctionKey(press)) {
    return key;
  }
  for (const CursorKey& key : kCursorKeys) {
    if (key.place == press.place) {
      return Key::Extended(press.modifiers.ctrl ? key.ctrl_scan : key.scan);
    }
  }
  if (std::optional<Key> key = KeypadKey(press)) {
    return key;
  }
  return CharacterKey(press);
}

InputRules::Outcome InputRules::Push(Key key) {
  keys_.Push(key);  // a full buffer drops the key, as the PC's does
  return Outcome::kKey;
}

// Ending both holds keeps one that came due from setting the flag again at the next check. Keys
// already buffered stay.
InputRules::Outcome InputRules::Break() {
  break_ = true;
  chord_since_.reset();
  corner_.reset();
  return Outcome::kBreak;
}

InputRules::Outcome InputRules::OnKeyDown(const KeyStroke& press, std::int64_t now) {
  const auto place = static_cast<std::size_t>(press.place);
  // Returning before the chord logic means auto-repeats of Q neither restart nor spoil its hold.
  // Bits in held_ come from OnFocusGained alone, so later repeats are known by `repeat`.
  if (press.repeat || (press.place != KeyPlace::kNone && held_.test(place))) {
    return Outcome::kNothing;  // a held key is one press, and one held since the focus none
  }
  // The chord's Q still goes on to BufferEntryFor; with Ctrl and Shift alone, a typed 'Q' enters
  // the buffer as 17.
  if (StartsChord(press)) {
    chord_since_ = now;
    chord_place_ = press.place;
  } else if (!IsCtrlOrShift(press.place)) {
    chord_since_.reset();  // any other key spoils the hold
  }
  // Must come before BufferEntryFor, which gives none for Pause.
  if (IsBreak(press)) {
    return Break();
  }
  if (const std::optional<Key> entry = BufferEntryFor(press)) {
    return Push(*entry);
  }
  return Outcome::kNothing;
}

void InputRules::OnKeyUp(KeyPlace place) {
  held_.reset(static_cast<std::size_t>(place));
  // Letting go of either Ctrl or either Shift ends the hold, even if its twin stays down; only a
  // new Q press starts another.
  if (place == chord_place_ || IsCtrlOrShift(place)) {
    chord_since_.reset();
  }
}

void InputRules::OnFocusGained(const HeldPlaces& held) {
  // Replaces the whole set, so places held at an earlier focus do not linger.
  held_ = held;
  held_.reset(static_cast<std::size_t>(KeyPlace::kNone));
}

void InputRules::OnFocusLost() {
  chord_since_.reset();
  corner_.reset();
}

InputRules::Outcome InputRules::OnPointerDown(const PointerEvent& event, std::int64_t now) {
  corner_.reset();  // another press ends a corner hold
  // An 800 by 600 window gives 600 * 0.12 = 72; a 300 by 200 one gives 24, raised to 48.
  const double reach = std::max(kCornerMin, std::min(event.width, event.height) * kCornerShare);
  if (event.primary && event.x <= reach && event.y <= reach) {
    corner_ = CornerHold{.id = event.id, .x = event.x, .y = event.y, .since = now};
  }
  return Push(Key::Character(' '));
}

void InputRules::OnPointerMove(const PointerEvent& event) {
  // Measured from where the press began, so slow drift adds up; exactly 12 still counts as still.
  if (corner_ && corner_->id == event.id &&
      std::hypot(event.x - corner_->x, event.y - corner_->y) > kStillDistance) {
    corner_.reset();
  }
}

void InputRules::OnPointerUp(int id) {
  // Another finger lifting leaves the hold alone.
  if (corner_ && corner_->id == id) {
    corner_.reset();
  }
}

InputRules::Outcome InputRules::CheckHolds(std::int64_t now) {
  if (const std::optional<std::int64_t> due = HoldDue(); due && now >= *due) {
    return Break();
  }
  return Outcome::kNothing;
}

std::optional<std::int64_t> InputRules::HoldDue() const {
  // The earlier of the two holds: a chord begun at 1 s and a corner at 2 s give 4 s. Without a
  // chord, value_or makes the corner's time compare with itself.
  std::optional<std::int64_t> due;
  if (chord_since_) {
    due = *chord_since_ + kHoldNanos;
  }
  if (corner_) {
    due = std::min(due.value_or(corner_->since + kHoldNanos), corner_->since + kHoldNanos);
  }
  return due;
}

// Reading clears the flag, so several breaks between two calls count as one.
bool InputRules::TakeBreak() {
  const bool pressed = break_;
  break_ = false;
  return pressed;
}

}  // namespace keyshow
