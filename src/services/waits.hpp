// The only ways the show waits: three pauses timed on the time-of-day clock,
// and the wait for one key. All of them keep the Ctrl+Break check running.
#pragma once

namespace keyshow {

class Services;

inline constexpr float kPauseLongSeconds = 0.5F;
inline constexpr float kPauseMediumSeconds = 0.3F;
inline constexpr float kPauseShortSeconds = 0.2F;

void PauseLong(Services& services);
void PauseMedium(Services& services);
void PauseShort(Services& services);

// Waits for one key and drops it. A scene's own waits and the scheduler's
// are told apart in the trace.
enum class KeyWaiter : bool { kScene, kScheduler };
void WaitForKey(Services& services, KeyWaiter waiter = KeyWaiter::kScene);

}  // namespace keyshow
