/*
 * Checks the generator through its 24-bit state: the full period, a single step and reseeding,
 * each starting from a state set by hand.
 */
#include "services/random_generator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace keyshow {
namespace {

TEST(RandomGenerator, VisitsEveryValueOnceInItsPeriod) {
  RandomGenerator generator;
  generator.set_state(0);
  std::vector<bool> seen(1U << 24U, false);
  for (std::uint32_t i = 0; i < (1U << 24U); ++i) {
    const float unit = generator.RandomUnit();
    ASSERT_GE(unit, 0.0F);
    ASSERT_LT(unit, 1.0F);
    // A float holds 24 significant bits, so scaling by 2^24 gives k back without rounding.
    const auto k = static_cast<std::uint32_t>(unit * 16777216.0F);
    ASSERT_EQ(k, generator.state()) << "value is k / 2^24, exact";
    ASSERT_FALSE(seen[k]) << "value " << k << " came twice";
    seen[k] = true;
  }
  EXPECT_EQ(generator.state(), 0U) << "back at the start after 2^24 steps";
}

TEST(RandomGenerator, StepsByTheLinearCongruence) {
  RandomGenerator generator;
  generator.set_state(1);
  generator.RandomUnit();
  // From state 1 the product is the multiplier itself: the sum 0x1C0E2C0 is cut to 0xC0E2C0.
  EXPECT_EQ(generator.state(), (0xFD43FDU + 0xC39EC3U) & 0xFFFFFFU);
}

TEST(RandomGenerator, ReseedPutsTheFoldedTopWordsIntoBits8To23) {
  const double x = 43200.30078125;  // a clock reading widened to double
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  // Here the top words are 0x40E5 and 0x1809, which fold to 0x58EC, so the state becomes 0x58ECEF.
  const auto folded = static_cast<std::uint32_t>(((bits >> 32U) ^ (bits >> 48U)) & 0xFFFFU);

  RandomGenerator generator;
  generator.set_state(0xABCDEF);
  generator.Reseed(x);
  EXPECT_EQ(generator.state(), (folded << 8U) | 0xEFU) << "bits 0 to 7 keep their value";

  generator.set_state(0x123456);
  generator.Reseed(0.0);
  EXPECT_EQ(generator.state(), 0x56U);
}

}  // namespace
}  // namespace keyshow
