// What the show does, as the trace records it. One event per line of the
// trace; the machine stamps each with its time.
#pragma once

#include <cstdint>
#include <string>

namespace keyshow {

enum class EventKind : std::uint8_t {
  kStart,     // number: the first clock reading
  kReseed,    // number: the value handed to the reseed
  kRound,     // a: the scene number picked
  kMode,      // the graphics mode is really entered
  kClear,     // the screen is cleared
  kColors,    // a: background, b: palette
  kTone,      // a: hz, b: timer periods; the tone call returns
  kSpeaker,   // a: hz, 0 = off
  kPause,     // number: seconds
  kPauseEnd,  // the pause returns
  kWait,      // by: who waits for a key
  kKey,       // the key wait takes its key
  kFrame,     // text: the frame's file name
  kText,      // text: written on the screen
  kEnd,       // a: the exit status
};

enum class WaitBy : std::uint8_t { kScene, kScheduler, kPrompt };

struct Event {
  EventKind kind = EventKind::kStart;
  double number = 0;  // a reading or a length in seconds
  std::int64_t a = 0;
  std::int64_t b = 0;
  WaitBy by = WaitBy::kScene;
  std::string text;
  // Whether `number` is a single-precision value, written in its own
  // shortest form (0.3, not 0.30000001192092896).
  bool single = false;
};

}  // namespace keyshow
