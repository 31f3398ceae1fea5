// What the page hands the wasm for each input event, and how the wasm feeds
// it to the input rules. The page (page/keyshow-input.js) translates the
// DOM's events into these records and keeps them until the show asks
// (keyshow_page_take_input); the show reads them into the rules on its own
// turn, so that nothing calls into the wasm while it sleeps.
//
// A record is kRecordFields doubles, written by the page into the wasm's
// memory, in this order (the names are the same on the page's side):
//   [kKind]        a record::Kind
//   [kPlace]       the key's place, a USB HID usage (KeyPlace); 0 unknown
//   [kCharacter]   the character the key types, a code point, or 0
//   [kFlags]       record::Flag bits: the modifiers at the event, a repeat,
//                  a primary pointer
//   [kPointer]     a PointerKind: 0 mouse, 1 touch, 2 pen
//   [kPointerId]   the pointer's id
//   [kX], [kY]     the pointer's position in the page, CSS pixels
//   [kWidth], [kHeight]   the page's inner size, CSS pixels
//   [kTimeMs]      when the event came, on the show's clock (milliseconds)
#pragma once

#include <array>
#include <cstdint>

#include "machine/input_rules.hpp"

namespace keyshow {

// The field and flag names, record::kKind and so on.
namespace record {

enum Field : std::uint8_t {
  kKind,
  kPlace,
  kCharacter,
  kFlags,
  kPointer,
  kPointerId,
  kX,
  kY,
  kWidth,
  kHeight,
  kTimeMs,
  kRecordFields,
};

enum class Kind : std::uint8_t {
  kKeyDown = 1,
  kKeyUp = 2,
  kFocusGained = 3,  // the page can tell no keys held: none are
  kFocusLost = 4,    // the page is hidden
  kPointerDown = 5,
  kPointerMove = 6,
  kPointerUp = 7,  // lifted or cancelled
};

enum Flag : std::uint8_t {
  kShift = 1,
  kCtrl = 2,
  kAlt = 4,
  kNumLock = 8,
  kRepeat = 16,
  kPrimary = 32,
};

}  // namespace record

using InputRecord = std::array<double, record::kRecordFields>;

// Feeds one record to the rules; returns what it did.
InputRules::Outcome FeedRecord(InputRules& rules, const InputRecord& fields);

}  // namespace keyshow
