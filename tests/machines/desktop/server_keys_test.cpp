// The record of the server keys a session show took out, as it is kept in
// an X property that any client of the server may also write.
#include "machines/desktop/server_keys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace keyshow {
namespace {

// Ctrl+Alt+F1 and Ctrl+Alt+Backspace as the show closed them on two
// keyboards, with their console switch and server kill taken out.
std::vector<ClosedKey> TwoKeys() {
  ClosedKey f1{.device = 3, .key = 67, .width = 5, .types = {12, 0, 0, 0}, .groups = 1};
  f1.symbols = {0xffbe, 0xffbe, 0xffbe, 0xffbe, 0xffbe};
  f1.taken = {{.at = 4, .symbol = 0x1008fe01, .action = {13, 5, 1, 0, 0, 0, 0, 0}}};
  ClosedKey backspace{.device = 11, .key = 22, .width = 5, .types = {12, 3, 0, 0}, .groups = 2};
  backspace.symbols = {0xff08, 0xff08, 0, 0, 0xff08, 0xff08, 0xff08, 0, 0, 0xff08};
  backspace.taken = {{.at = 4, .symbol = 0xfed5, .action = {12, 0, 0, 0, 0, 0, 0, 0xff}},
                     {.at = 9, .symbol = 0xfed5, .action = {}}};
  return {f1, backspace};
}

TEST(ServerKeysRecord, ReadsBackWhatItWrote) {
  const std::vector<ClosedKey> keys = TwoKeys();
  EXPECT_EQ(DecodeClosedKeys(EncodeClosedKeys(keys)), keys);
  EXPECT_EQ(DecodeClosedKeys(EncodeClosedKeys({})), std::vector<ClosedKey>{});
}

TEST(ServerKeysRecord, AnythingButAWholeWellFormedRecordReadsAsNothing) {
  const std::vector<std::uint32_t> whole = EncodeClosedKeys(TwoKeys());
  // Cut short anywhere, or with more after it.
  for (std::vector<std::uint32_t> cut = whole; !cut.empty();) {
    cut.pop_back();
    EXPECT_EQ(DecodeClosedKeys(cut), std::nullopt) << "cut to " << cut.size() << " words";
  }
  std::vector<std::uint32_t> longer = whole;
  longer.push_back(0);
  EXPECT_EQ(DecodeClosedKeys(longer), std::nullopt);

  // One word changed to what no record of this program has. The first
  // key's words: mark, count, device, key, width, groups, four types,
  // symbol count, five symbols, slot count, then its slot (at, ...).
  struct Change {
    const char* what;
    std::size_t at;
    std::uint32_t word;
  };
  const std::vector<Change> changes = {
      {"another program's mark", 0, 0x12345678},
      {"more keys than any keymap has", 1, 1U << 30},
      {"no such device", 2, 0x10000},
      {"a key code past 255", 3, 256},
      {"more levels than XKB has", 4, 1000},
      {"more than four groups", 5, 5},
      {"a key type index past 255", 6, 256},
      {"symbols that are not width times groups", 10, 6},
      {"more slots than symbols", 16, 6},
      {"a slot past the key's symbols", 17, 5},
  };
  for (const Change& change : changes) {
    std::vector<std::uint32_t> words = whole;
    words.at(change.at) = change.word;
    EXPECT_EQ(DecodeClosedKeys(words), std::nullopt) << change.what;
  }
}

}  // namespace
}  // namespace keyshow
