#include "machines/web/input_record.hpp"

namespace keyshow {

namespace {

using namespace record;  // NOLINT(google-build-using-namespace): the field names

constexpr double kNanosPerMs = 1e6;

int Whole(double value) { return static_cast<int>(value); }

}  // namespace

InputRules::Outcome FeedRecord(InputRules& rules, const InputRecord& fields) {
  const auto flags = static_cast<unsigned>(Whole(fields[kFlags]));
  const auto now = static_cast<std::int64_t>(fields[kTimeMs] * kNanosPerMs);
  const int place = Whole(fields[kPlace]);
  const KeyPlace key_place = place > 0 && place < static_cast<int>(kPlaces)
                                 ? static_cast<KeyPlace>(place)
                                 : KeyPlace::kNone;
  const PointerEvent pointer{.kind = static_cast<PointerKind>(Whole(fields[kPointer]) % 3),
                             .id = Whole(fields[kPointerId]),
                             .primary = (flags & kPrimary) != 0,
                             .x = fields[kX],
                             .y = fields[kY],
                             .width = fields[kWidth],
                             .height = fields[kHeight]};
  switch (static_cast<Kind>(Whole(fields[kKind]))) {
    case Kind::kKeyDown: {
      const KeyStroke press{
          .place = key_place,
          .character = static_cast<char32_t>(fields[kCharacter] > 0 ? fields[kCharacter] : 0),
          .modifiers = {.shift = (flags & kShift) != 0,
                        .ctrl = (flags & kCtrl) != 0,
                        .alt = (flags & kAlt) != 0,
                        .num_lock = (flags & kNumLock) != 0},
          .repeat = (flags & kRepeat) != 0};
      return rules.OnKeyDown(press, now);
    }
    case Kind::kKeyUp: rules.OnKeyUp(key_place); break;
    case Kind::kFocusGained: rules.OnFocusGained(HeldPlaces{}); break;
    case Kind::kFocusLost: rules.OnFocusLost(); break;
    case Kind::kPointerDown: return rules.OnPointerDown(pointer, now);
    case Kind::kPointerMove: rules.OnPointerMove(pointer); break;
    case Kind::kPointerUp: rules.OnPointerUp(pointer.id); break;
  }
  return InputRules::Outcome::kNothing;
}

}  // namespace keyshow
