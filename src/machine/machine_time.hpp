// What every machine does with time: converting between the timer's units,
// nanoseconds and seconds, the time-of-day clock in whole hundredths, and
// the tone player's timer as a machine that moves its own time runs it.
#pragma once

#include <cstdint>

#include "machine/machine.hpp"

namespace keyshow {

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kHundredthsPerDay = 24LL * 60 * 60 * 100;

// Units of 1/1193182 s in a span of nanoseconds, cut down to whole units.
// Exact for spans of centuries: the whole seconds are converted apart.
std::int64_t UnitsFromNanos(std::int64_t nanos);
// Nanoseconds in a span of units, cut down to whole nanoseconds.
std::int64_t NanosFromUnits(std::int64_t units);
// Seconds as units, to the nearest unit.
std::int64_t UnitsFromSeconds(double seconds);
double SecondsFromUnits(std::int64_t units);

// The clock as the PC shows it, from hundredths since midnight; a count past
// midnight starts the next day again.
TimeOfDay TimeOfDayFromHundredths(std::int64_t hundredths);
// The whole hundredths in a span of units.
inline std::int64_t HundredthsIn(std::int64_t units) { return units * 100 / kUnitsPerSecond; }
// The first time after t (units) at which the whole hundredths change.
std::int64_t NextHundredthAfter(std::int64_t t);

// The tone player's timer for a machine whose time moves in steps (simulated
// time, the page's clock): the machine says what time it is, and the timer
// runs every period that fell due since, in order, each at its own time.
class PeriodTimer {
 public:
  // The first period falls due one period after `now`, or, when started
  // from inside a period, one period after that period's time.
  void Start(TimerClient& client, std::int64_t now);
  void Stop() { client_ = nullptr; }

  // Runs every period due at or before `now`; true if any ran. Start and
  // Stop may be called from inside a period.
  bool RunDue(std::int64_t now);

  [[nodiscard]] bool on() const { return client_ != nullptr; }
  // When the next period falls due; only meaningful while on().
  [[nodiscard]] std::int64_t next() const { return next_; }
  // Inside a period: that period's time.
  [[nodiscard]] bool in_period() const { return in_period_; }
  [[nodiscard]] std::int64_t period_time() const { return period_time_; }

 private:
  TimerClient* client_ = nullptr;
  std::int64_t next_ = 0;
  std::int64_t period_time_ = 0;
  bool in_period_ = false;
};

}  // namespace keyshow
