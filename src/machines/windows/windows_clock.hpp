// Time on Windows: the performance counter since the machine was made, in
// the show's units, and the local time of day to the hundredth.
#pragma once

#include <cstdint>

#include "machine/machine.hpp"

namespace keyshow {

// A waitable timer (a handle) that wakes within a fraction of a
// millisecond where the system has them (Windows 10 1803 on), else the
// plain kind; nullptr when none can be made.
void* MakeHighResolutionTimer();

class WindowsClock {
 public:
  WindowsClock();

  // Units of 1/1193182 s since the clock was made.
  [[nodiscard]] std::int64_t NowUnits() const;
  // The local time of day, from the precise system time.
  [[nodiscard]] static TimeOfDay LocalTimeOfDay();
  // The wall clock's 100 ns steps to its next whole hundredth.
  [[nodiscard]] static std::int64_t TicksToNextHundredth();

 private:
  std::int64_t start_ = 0;
  std::int64_t frequency_ = 1;
};

}  // namespace keyshow
