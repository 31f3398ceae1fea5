// The one pseudo-random generator of the show: a 24-bit linear congruential
// state, reseeded from the clock.
#pragma once

#include <cstdint>

namespace keyshow {

class RandomGenerator {
 public:
  static constexpr std::uint32_t kModulusBits = 24;
  static constexpr std::uint32_t kMask = (1U << kModulusBits) - 1;
  static constexpr std::uint32_t kMultiplier = 0xFD43FD;
  static constexpr std::uint32_t kIncrement = 0xC39EC3;
  static constexpr std::uint32_t kInitialState = 0x50000;

  // The next value in [0, 1), exact in single precision.
  float RandomUnit();
  // Puts the exclusive or of the two top 16-bit words of x's bits into bits
  // 8 to 23 of the state; bits 0 to 7 stay.
  void Reseed(double x);

  [[nodiscard]] std::uint32_t state() const { return state_; }
  void set_state(std::uint32_t state) { state_ = state & kMask; }

 private:
  std::uint32_t state_ = kInitialState;
};

}  // namespace keyshow
