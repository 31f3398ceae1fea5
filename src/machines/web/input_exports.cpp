// The page's input rules for tests under Node: the same records, read by
// the same code as the page's wasm, into the core's rules, with nothing of
// the page around them. Built as a standalone wasm with no imports.
#include <emscripten.h>

#include <cstdint>

#include "machine/input_rules.hpp"
#include "machines/web/input_record.hpp"

namespace {

keyshow::InputRules rules;
keyshow::InputRecord record{};

}  // namespace

extern "C" {

// A fresh show: nothing held, nothing in the buffer.
EMSCRIPTEN_KEEPALIVE void input_reset() { rules = keyshow::InputRules(); }

// Where the caller writes one record of record::kRecordFields doubles.
EMSCRIPTEN_KEEPALIVE double* input_record() { return record.data(); }

// Feeds that record to the rules.
EMSCRIPTEN_KEEPALIVE void input_feed() { keyshow::FeedRecord(rules, record); }

// The show's clock moved on to ms: a hold may be due.
EMSCRIPTEN_KEEPALIVE void input_check(double ms) {
  rules.CheckHolds(static_cast<std::int64_t>(ms * 1e6));
}

// The next key in the buffer as character * 256 + scan code, or -1.
EMSCRIPTEN_KEEPALIVE int input_take_key() {
  const std::optional<keyshow::Key> key = rules.TakeKey();
  return key ? key->character * 256 + key->scan_code : -1;
}

// 1 once per Ctrl+Break.
EMSCRIPTEN_KEEPALIVE int input_take_break() { return rules.TakeBreak() ? 1 : 0; }
}
