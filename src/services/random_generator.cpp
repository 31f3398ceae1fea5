/*
 * Advances a 24-bit linear congruential state and scales it to a float; a reseed replaces only
 * part of that state.
 */
#include "services/random_generator.hpp"

#include <cstring>

namespace keyshow {

float RandomGenerator::RandomUnit() {
  // Unsigned arithmetic wraps modulo 2^32, which 2^24 divides.
  state_ = (state_ * kMultiplier + kIncrement) & kMask;
  return static_cast<float>(state_) / static_cast<float>(1U << kModulusBits);
}

void RandomGenerator::Reseed(double x) {
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof x);
  std::memcpy(&bits, &x, sizeof bits);
  // For x = 1.0 the two words are 0 and 0x3FF0, so word is 0x3FF0.
  const auto word = static_cast<std::uint32_t>(((bits >> 32U) ^ (bits >> 48U)) & 0xFFFFU);
  state_ = (state_ & 0xFFU) | (word << 8U);
}

}  // namespace keyshow
