// The PC that the show expects, and nothing more: time of day, keyboard,
// speaker, the tone player's timer, the graphics display, a place for text,
// and the end of the run. The show and its services reach the world only
// through it. Four machines implement it:
// - the desktop machine (machines/desktop/desktop_machine.hpp): an SDL window, an SDL
//   audio device and a timer thread, in real time;
// - the virtual machine (machine/virtual/virtual_machine.hpp): simulated time,
//   scripted keys, the trace, frames and WAV files of `keyshow simulate`;
// - the web machine (machines/web/web_machine.hpp): a browser page, on the page's
//   one thread, sleeping through Asyncify;
// - the Windows machine (machines/windows/windows_machine.hpp): a Win32
//   window, WASAPI, a low-level keyboard hook and a waitable-timer thread,
//   in real time.
//
// A porting contract: a new machine (SDL3, another system's window) is one
// class that implements this interface; it starts its runs with PlayRun
// (show/scheduler.hpp), the same for every entry point. What each function
// must do, on which thread it is called and whether it may block is said
// beside it. The rules that are the show's own are written once and a
// machine uses them rather than its own copy:
// - input_rules.hpp: what counts as a key, Ctrl+Break, the holds that end
//   the run; the machine translates its own events into that file's form
//   and keeps an InputRules for TakeKey, EmptyKeyBuffer and TakeBreak;
// - silence_rule.hpp: when the sound device closes in a key wait;
// - machine_time.hpp: the time units, the time of day from hundredths, and
//   PeriodTimer for a machine whose time moves in steps;
// - trace_line.hpp: the trace's lines; picture.hpp: the picture and its
//   colours (ShownRgb); synth/square_synth.hpp: the speaker's sound.
//
// Threads: every function is called on the show's thread (the one that
// called PlayRun), except SetSpeaker, StartTimer, StopTimer and Record,
// which are also called from inside TimerClient::OnTimerPeriod on whatever
// thread the machine runs its timer. Only Idle may block for long.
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

// Called once per timer period: on the desktop from a timer thread beside
// the show's thread, on the virtual and web machines from inside Idle. The
// tone player is the one client.
class TimerClient {
 public:
  virtual void OnTimerPeriod() = 0;
  // How many of the coming periods change nothing that anyone can see (the
  // speaker, or whether a new tone must wait): a machine may run those late,
  // together with the first one that matters, each still at its own time.
  // Called outside the call, never while the machine holds a lock of its own.
  [[nodiscard]] virtual std::int64_t QuietPeriods() const { return 0; }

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

  // The time of day, in whole hundredths: the local clock (the desktop,
  // the page) or the simulated one. Never blocks. TimeOfDayFromHundredths
  // makes one from hundredths since midnight.
  virtual TimeOfDay ReadTimeOfDay() = 0;

  // The keyboard buffer: takes one key without waiting, or none. Never
  // blocks; the keys come from the machine's events as InputRules turns
  // them, handled in Idle or here.
  virtual std::optional<Key> TakeKey() = 0;
  virtual void EmptyKeyBuffer() = 0;
  // The Ctrl+Break flag, kept apart from the buffer: true once per press
  // (InputRules::TakeBreak). Never blocks.
  virtual bool TakeBreak() = 0;
  // True when the run must end at once (the window was closed, a signal).
  // Polled often: cheap, and safe to set from another thread.
  virtual bool QuitRequested() { return false; }
  // The exit status of a run that ends so: 0 for a closed window, 1 when
  // an output of the run failed, 128 + its number for a signal.
  virtual int QuitStatus() { return 0; }

  // The speaker: a square wave of hz, or silence when hz is 0, from now or,
  // inside a timer period, from that period's time (so that a late period
  // still sounds on time). Called with the tone player's lock held, so
  // calls never overlap; on the timer's thread too. Must not block: hand
  // the change to the sound (SquareSynth renders it) and record it
  // (EventKind::kSpeaker), and tell the SilenceRule.
  virtual void SetSpeaker(int hz) = 0;

  // The tone player's timer: once started, calls client.OnTimerPeriod()
  // every kTimerPeriodUnits until stopped, each period in order, at its
  // own time; periods that fell due together may run together. Both may
  // be called from inside OnTimerPeriod; the machine must not hold a lock
  // of its own while it calls the client. Never block. A machine that
  // moves its own time runs PeriodTimer from Idle.
  virtual void StartTimer(TimerClient& client) = 0;
  virtual void StopTimer() = 0;

  // Called by waiting loops between two polls, on the show's thread: the
  // one place that may block. It handles the machine's events (window,
  // input, timer periods) and sleeps until the next thing that can end
  // that kind of wait: a key or Ctrl+Break (InputRules), a hold coming due
  // (InputRules::HoldDue), the clock's next hundredth, the timer's next
  // period; in a key wait it also closes the sound device as SilenceRule
  // says. It returns at once when a key, a break or a quit is waiting.
  virtual void Idle(IdleFor what) = 0;
  // A pause's Idle(IdleFor::kClock) with `seconds_left` still to go by the
  // clock's readings. A machine may sleep most of that at once, still woken
  // by a key, Ctrl+Break or its window, instead of at each hundredth; the
  // pause reads the clock as before, and ends at the same reading.
  virtual void IdleInPause(double /*seconds_left*/) { Idle(IdleFor::kClock); }

  // The graphics display. Returns false when no display can be shown (with
  // `why`, or an empty `why` when the machine said so itself). The picture
  // lives on in the screen service; the machine reads it whenever it
  // presents or saves a frame, after its version changed (at most once a
  // refresh is enough). May block briefly while the window opens.
  virtual bool EnterGraphicsMode(const Picture& picture, std::string& why) = 0;

  // The terminal the show was started from (standard error), or the
  // page's console. Never blocks for long: a console that is gone costs
  // its text only.
  virtual void WriteConsole(std::string_view text) = 0;
  // Whether standard input and output are terminals (the ending prompt).
  virtual bool IsInteractive() = 0;

  // What the show does, as it happens: the trace (TraceWriter, TraceLine),
  // frames, scripted keys. Also called on the timer's thread (the speaker).
  // Must not block for long; a failed write ends the run (QuitRequested).
  virtual void Record(const Event& event) = 0;

  // The end of the run, once, from PlayRun: the timer stops, the sound
  // stops, the screen returns to text mode, the window closes. May block
  // briefly (a bounded wait for the sound device).
  virtual void EndRun(int exit_code) = 0;
};

}  // namespace keyshow
