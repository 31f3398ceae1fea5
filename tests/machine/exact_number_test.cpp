/*
 * Checks that ExactNumber writes the shortest decimal text that reads back as the same double, or
 * as the same float when its second argument is true. A table of fixed texts covers chosen edge
 * values, and a seeded random run compares it with a slower search through the C library.
 */
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "machine/trace_line.hpp"

namespace keyshow {
namespace {

// What the C library finds: "%.*g" for each precision until the text reads
// back as the same number (as the same float, for a single).
std::string LibraryShortest(double value, bool single) {
  // Without this branch 100 would stop at precision 1 as "1e+02". The bound also keeps the cast
  // within long long's range.
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  std::array<char, 40> text{};
  // 17 significant digits tell any two doubles apart, so a finite value finds its match by then.
  // NaN equals nothing, so it runs to the end and leaves "nan".
  for (int precision = 1; precision <= 17; ++precision) {
    (void)std::snprintf(text.data(), text.size(), "%.*g", precision, value);
    // 0.3F widened to double needs 17 digits to read back, but as a float "0.3" already matches at
    // precision 1.
    if (single ? std::strtof(text.data(), nullptr) == static_cast<float>(value)
               : std::strtod(text.data(), nullptr) == value) {
      break;
    }
  }
  return text.data();
}

TEST(ExactNumber, WritesTheShortestFormThatReadsBack) {
  struct Case {
    double value;
    bool single;
    const char* text;
  };
  const Case cases[] = {
      {0.5, true, "0.5"},
      {0.3F, true, "0.3"},
      {0.3F, false, "0.30000001192092896"},
      {0.2F, true, "0.2"},
      {43200.30078125, false, "43200.30078125"},
      {43200.30078125, true, "43200.3"},
      {86399.5, false, "86399.5"},
      {-0.1, false, "-0.1"},
      {1e15, false, "1e+15"},
      {1e21, false, "1e+21"},
      {1e-5, false, "1e-05"},
      {0.0001, false, "0.0001"},
      {123456.5, false, "123456.5"},
      {1.5e300, false, "1.5e+300"},
      {123456789012345678.0, false, "1.2345678901234568e+17"},
      {5e-324, false, "5e-324"},
      {DBL_MAX, false, "1.7976931348623157e+308"},
      {DBL_MIN, false, "2.2250738585072014e-308"},
      {FLT_MAX, true, "3.4028235e+38"},
      {FLT_TRUE_MIN, true, "1e-45"},
      {9.5, false, "9.5"},
      {0.125, true, "0.125"},
      {42.0, false, "42"},
      {-3.0, true, "-3"},
      {std::numeric_limits<double>::infinity(), false, "inf"},
      {-std::numeric_limits<double>::infinity(), false, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), false, "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExactNumber(c.value, c.single), c.text) << c.value << (c.single ? " as a float" : "");
  }
}

// Any double or float the bits can make, and numbers of the trace's kind
// (hundredths and their float readings): the same text as the C library's.
TEST(ExactNumber, AgreesWithTheCLibrary) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 random(20270103);
  for (int i = 0; i < 5000; ++i) {
    std::uint64_t bits = random();
    double d = 0.0;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) {
      ASSERT_EQ(ExactNumber(d), LibraryShortest(d, false)) << std::hexfloat << d;
    }
    const auto bits32 = static_cast<std::uint32_t>(bits >> 13U);
    float f = 0.0F;
    std::memcpy(&f, &bits32, sizeof f);
    // The reference writes negative zero as "0", its sign lost in the integer cast, so zeros are
    // not compared here.
    if (std::isfinite(f) && f != 0.0F) {
      ASSERT_EQ(ExactNumber(f, true), LibraryShortest(f, true)) << std::hexfloat << f;
    }
    // Hundredths from 0.00 to 86399.99.
    const double clock = static_cast<double>(random() % 8640000) / 100.0;
    ASSERT_EQ(ExactNumber(clock), LibraryShortest(clock, false)) << clock;
    const auto reading = static_cast<float>(clock);
    ASSERT_EQ(ExactNumber(reading, true), LibraryShortest(reading, true)) << clock;
  }
}

}  // namespace
}  // namespace keyshow
