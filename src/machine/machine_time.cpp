/*
 * Converts between time units in integers where it can, splits hundredths into a time of day, and
 * runs the timer periods that fell due whenever its owner reports the time.
 */
#include "machine/machine_time.hpp"

#include <cmath>

namespace keyshow {

std::int64_t UnitsFromNanos(std::int64_t nanos) {
  // Multiplying the whole span at once would overflow 64 bits after about two hours; the part
  // below a second stays near 1.2e15.
  const std::int64_t whole = nanos / kNanosPerSecond;
  const std::int64_t part = nanos % kNanosPerSecond;
  return whole * kUnitsPerSecond + part * kUnitsPerSecond / kNanosPerSecond;
}

std::int64_t NanosFromUnits(std::int64_t units) {
  const std::int64_t whole = units / kUnitsPerSecond;
  const std::int64_t part = units % kUnitsPerSecond;
  return whole * kNanosPerSecond + part * kNanosPerSecond / kUnitsPerSecond;
}

std::int64_t UnitsFromSeconds(double seconds) {
  return std::llround(seconds * static_cast<double>(kUnitsPerSecond));
}

double SecondsFromUnits(std::int64_t units) {
  return static_cast<double>(units) / static_cast<double>(kUnitsPerSecond);
}

TimeOfDay TimeOfDayFromHundredths(std::int64_t hundredths) {
  hundredths %= kHundredthsPerDay;
  // The remainder keeps its sign in C++, so -1 becomes 8639999, which is 23:59:59.99.
  if (hundredths < 0) {
    hundredths += kHundredthsPerDay;
  }
  TimeOfDay time;
  time.hundredths = static_cast<int>(hundredths % 100);
  hundredths /= 100;
  time.seconds = static_cast<int>(hundredths % 60);
  hundredths /= 60;
  time.minutes = static_cast<int>(hundredths % 60);
  time.hours = static_cast<int>(hundredths / 60);
  return time;
}

std::int64_t NextHundredthAfter(std::int64_t t) {
  const std::int64_t step = HundredthsIn(t) + 1;
  // Rounds up: after 0 the change comes at 11932, since at 11931 the clock still reads 0
  // hundredths.
  return (step * kUnitsPerSecond + 99) / 100;
}

void PeriodTimer::Start(TimerClient& client, std::int64_t now) {
  client_ = &client;
  next_ = (in_period_ ? period_time_ : now) + kTimerPeriodUnits;
}

bool PeriodTimer::RunDue(std::int64_t now) {
  bool ran = false;
  while (client_ != nullptr && next_ <= now) {
    period_time_ = next_;
    // Moved on before the call, so that a Start from inside the period can set next_ itself. A
    // Stop there ends the loop.
    next_ += kTimerPeriodUnits;
    in_period_ = true;
    client_->OnTimerPeriod();
    in_period_ = false;
    ran = true;
  }
  return ran;
}

}  // namespace keyshow
