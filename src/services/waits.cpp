/*
 * Holds the show's thread until enough clock time has passed or a key arrives. Both waits poll in
 * a loop: check for a break, test the condition, then idle in the machine. A break or quit request
 * leaves by exception, so the closing trace event is recorded only when a wait runs to its end.
 */
#include "services/waits.hpp"

#include "services/services.hpp"

namespace keyshow {

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Returns at the first clock reading whose distance from the starting
// reading reaches the duration; a reading past midnight counts on.
void Pause(Services& services, float duration) {
  services.Record(
      Event{.kind = EventKind::kPause, .number = static_cast<double>(duration), .single = true});
  services.CheckBreak();
  const float start = services.ReadClock();
  for (;;) {
    services.CheckBreak();
    const float now = services.ReadClock();
    services.CheckBreak();
    double elapsed = static_cast<double>(now) - static_cast<double>(start);
    // From 86399.75 to 0.25 the difference is -86399.5; adding a day gives 0.5, which ends a long
    // pause.
    if (elapsed < 0.0) {
      elapsed += kSecondsPerDay;
    }
    if (elapsed >= static_cast<double>(duration)) {
      break;
    }
    services.machine().IdleInPause(static_cast<double>(duration) - elapsed);
  }
  services.Record(Event{.kind = EventKind::kPauseEnd});
}

}  // namespace

void PauseLong(Services& services) { Pause(services, kPauseLongSeconds); }
void PauseMedium(Services& services) { Pause(services, kPauseMediumSeconds); }
void PauseShort(Services& services) { Pause(services, kPauseShortSeconds); }

void WaitForKey(Services& services, KeyWaiter waiter) {
  services.Record(
      Event{.kind = EventKind::kWait,
            .by = waiter == KeyWaiter::kScheduler ? WaitBy::kScheduler : WaitBy::kScene});
  // A key already in the buffer ends the wait at once, without idling.
  for (;;) {
    services.CheckBreak();
    if (!services.PollKey().empty()) {
      break;
    }
    services.machine().Idle(IdleFor::kKey);
  }
  services.Record(Event{.kind = EventKind::kKey});
}

}  // namespace keyshow
