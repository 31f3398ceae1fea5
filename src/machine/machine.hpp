// The PC that the show expects, and nothing more: time of day, keyboard,
// speaker, the tone player's timer, the graphics display, a place for text,
// and the end of the run. Three machines implement it: the desktop one
// (SDL), the virtual one (simulated time, scripted keys) and the web one
// (the page in a browser); the show and its services reach the world only
// through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "machine/events.hpp"
#include "machine/key.hpp"
#include "machine/picture.hpp"

namespace keyshow {

// Time is counted in units of the PC's timer input clock, 1/1193182 s.
inline constexpr std::int64_t kUnitsPerSecond = 1193182;
// The tone player's timer period: 2048 units, 1/32 of a clock tick.
inline constexpr std::int64_t kTimerPeriodUnits = 2048;

struct TimeOfDay {
  int hours = 0;       // 0 to 23
  int minutes = 0;     // 0 to 59
  int seconds = 0;     // 0 to 59
  int hundredths = 0;  // 0 to 99
};

// Called once per timer period, beside the show's thread on the desktop.
class TimerClient {
 public:
  virtual void OnTimerPeriod() = 0;

 protected:
  ~TimerClient() = default;
};

// Why a waiting loop gives up the processor; a machine may sleep until the
// next thing that can end that kind of wait.
enum class IdleFor : std::uint8_t {
  kClock,  // a pause: the next step of the time-of-day clock
  kKey,    // a key wait: the next key press
  kTone,   // the tone queue's wait: the next timer period
};

class Machine {
 public:
  Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  virtual ~Machine() = default;

  // The time of day, in whole hundredths.
  virtual TimeOfDay ReadTimeOfDay() = 0;

  // The keyboard buffer: takes one key without waiting, or none.
  virtual std::optional<Key> TakeKey() = 0;
  virtual void EmptyKeyBuffer() = 0;
  // The Ctrl+Break flag, kept apart from the buffer: true once per press.
  virtual bool TakeBreak() = 0;
  // True when the run must end at once (the window was closed, a signal).
  virtual bool QuitRequested() { return false; }
  // The exit status of a run that ends so: 0 for a closed window, 1 when
  // an output of the run failed, 128 + its number for a signal.
  virtual int QuitStatus() { return 0; }

  // The speaker: a square wave of hz, or silence when hz is 0. Called with
  // the tone player's lock held, so calls never overlap.
  virtual void SetSpeaker(int hz) = 0;

  // The tone player's timer: once started, calls client.OnTimerPeriod()
  // every kTimerPeriodUnits until stopped. Both may be called from inside
  // OnTimerPeriod; the machine must not hold a lock of its own while it
  // calls the client.
  virtual void StartTimer(TimerClient& client) = 0;
  virtual void StopTimer() = 0;

  // Called by waiting loops between two polls.
  virtual void Idle(IdleFor what) = 0;

  // The graphics display. Returns false when no display can be shown. The
  // picture lives on in the screen service; the machine reads it whenever
  // it presents or saves a frame.
  virtual bool EnterGraphicsMode(const Picture& picture, std::string& why) = 0;

  // The terminal the show was started from (standard error).
  virtual void WriteConsole(std::string_view text) = 0;
  // Whether standard input and output are terminals (the ending prompt).
  virtual bool IsInteractive() = 0;

  // What the show does, as it happens: the trace, frames, scripted keys.
  virtual void Record(const Event& event) = 0;

  // The end of the run: the screen returns to text mode, the window closes.
  virtual void EndRun(int exit_code) = 0;
};

}  // namespace keyshow
