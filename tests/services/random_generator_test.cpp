/*
 * Holds the generator to exact numbers: RandomUnit steps a 24-bit state by a linear congruence and
 * returns the new state divided by 2^24, while Reseed replaces the upper 16 bits and keeps the low
 * byte. Results depend on the state before, so the tests put it at a known value with set_state or
 * start from the initial one.
 */
#include "services/random_generator.hpp"

#include <gtest/gtest.h>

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
    // A float holds 24 significant bits, so k survives the round trip exactly.
    const auto k = static_cast<std::uint32_t>(unit * 16777216.0F);
    ASSERT_EQ(k, generator.state()) << "value is k / 2^24, exact";
    ASSERT_FALSE(seen[k]) << "value " << k << " came twice";
    seen[k] = true;
  }
  EXPECT_EQ(generator.state(), 0U) << "back at the start after 2^24 steps";
}

TEST(RandomGenerator, StepsThroughTheseStates) {
  // Worked by hand from state * 0xFD43FD + 0xC39EC3, modulo 2^24.
  RandomGenerator generator;
  EXPECT_EQ(generator.state(), 0x050000U);
  for (const std::uint32_t state : {0xB49EC3U, 0x888E7AU, 0x945B55U, 0x4A20C4U}) {
    generator.RandomUnit();
    EXPECT_EQ(generator.state(), state);
  }
  generator.set_state(1);
  // 0xFD43FD + 0xC39EC3 is 0x1C0E2C0, and dropping bit 24 leaves 0xC0E2C0.
  EXPECT_EQ(generator.RandomUnit(), 0xC0E2C0 / 16777216.0F);
}

TEST(RandomGenerator, ReseedPutsTheFoldedTopWordsIntoBits8To23) {
  // 43200.30078125 is 0x40E51809A0000000; 0x40E5 ^ 0x1809 = 0x58EC.
  RandomGenerator generator;
  generator.set_state(0xABCDEF);
  generator.Reseed(43200.30078125);
  EXPECT_EQ(generator.state(), 0x58ECEFU) << "bits 0 to 7 keep their value";

  generator.set_state(0x123456);
  generator.Reseed(0.0);
  EXPECT_EQ(generator.state(), 0x56U);
}

}  // namespace
}  // namespace keyshow
