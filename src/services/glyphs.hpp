// The 8 x 8 character shapes of text on the graphics screen: one for each
// printable ASCII character, space to tilde, drawn for this program.
#pragma once

#include <array>
#include <cstdint>

namespace keyshow {

inline constexpr int kGlyphSize = 8;
inline constexpr char kFirstGlyph = ' ';
inline constexpr char kLastGlyph = '~';

// Eight rows from the top; in each row bit 7 is the leftmost pixel.
using Glyph = std::array<std::uint8_t, kGlyphSize>;

// The shape of a character; a character without a shape of its own (a
// control character, a byte above 126) shows as '?'.
const Glyph& GlyphFor(char c);

}  // namespace keyshow
