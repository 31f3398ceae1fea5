/*
 * Turns the system's two clocks into the show's time. Elapsed time comes from the performance
 * counter, which changes to the wall clock do not move; the time of day and the wait to its next
 * hundredth come from the precise system time.
 */
#include "machines/windows/windows_clock.hpp"

#include <windows.h>

#include <algorithm>

namespace keyshow {

namespace {

constexpr std::int64_t kTicksPerHundredth = 100000;  // of 100 ns

std::int64_t Counter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::int64_t PreciseTicks(FILETIME& time) {
  GetSystemTimePreciseAsFileTime(&time);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) |
                                   time.dwLowDateTime);
}

// Not in every SDK's headers yet.
constexpr DWORD kHighResolution = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

}  // namespace

// A system that does not know the high-resolution flag refuses the first call. Both kinds reset
// themselves after a wait, and the caller owns the handle.
void* MakeHighResolutionTimer() {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
  if (timer == nullptr) {
    timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  }
  return timer;
}

WindowsClock::WindowsClock() : start_(Counter()) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  // At least 1, as NowUnits divides by it.
  frequency_ = std::max<std::int64_t>(frequency.QuadPart, 1);
}

std::int64_t WindowsClock::NowUnits() const {
  const std::int64_t counts = Counter() - start_;
  // Whole seconds apart, so that the product cannot overflow.
  const std::int64_t whole = counts / frequency_;
  // At 10'000'000 counts a second, 25'000'000 counts are 2 whole seconds and a part of 5'000'000:
  // 2'386'364 + 596'591 units.
  const std::int64_t part = counts % frequency_;
  return whole * kUnitsPerSecond + part * kUnitsPerSecond / frequency_;
}

TimeOfDay WindowsClock::LocalTimeOfDay() {
  FILETIME utc{};
  const std::int64_t ticks = PreciseTicks(utc);
  SYSTEMTIME universal{};
  SYSTEMTIME local{};
  if (FileTimeToSystemTime(&utc, &universal) == FALSE ||
      SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) == FALSE) {
    GetLocalTime(&local);
  }
  // The hundredths come from the same reading as the seconds, so the two cannot disagree across a
  // second's edge.
  return TimeOfDay{.hours = local.wHour,
                   .minutes = local.wMinute,
                   .seconds = std::min<int>(local.wSecond, 59),
                   .hundredths = static_cast<int>(ticks / kTicksPerHundredth % 100)};
}

// From 1 to 100000, never 0: exactly on a hundredth it gives the full step to the next.
std::int64_t WindowsClock::TicksToNextHundredth() {
  FILETIME utc{};
  return kTicksPerHundredth - PreciseTicks(utc) % kTicksPerHundredth;
}

}  // namespace keyshow
