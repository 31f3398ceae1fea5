// The desktop machine: the show's windows for the screen (see Display), an
// SDL audio device for the speaker, the windows' keyboard, pointer and
// touches, the local time of day, and a timer thread for the tone player,
// all in real time. The show runs on the thread that made it, which also
// handles the windows.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "machine/input_rules.hpp"
#include "machine/machine.hpp"
#include "machine/silence_rule.hpp"
#include "machines/desktop/audio_output.hpp"
#include "machines/desktop/display.hpp"
#include "machines/desktop/display_events.hpp"
#include "machines/desktop/queued_output.hpp"
#include "machines/desktop/signal_watcher.hpp"
#include "machines/desktop/timer_thread.hpp"
#include "machines/desktop/window_watch.hpp"

namespace keyshow {

struct DesktopOptions {
  bool full_screen = true;
  bool mute = false;       // no audio device; the timer still runs
  int trace = -1;          // a descriptor for the trace of the run, if any
  std::string trace_what;  // it in an error: "the trace file 'x'"
  // Opened for this run: a half line may be cut off, and the machine
  // closes it once the trace is written.
  bool trace_own_file = false;
  // Standard error, for the ending texts; one that does not wait for its
  // reader (QueuedConsole), as the show's thread writes to it.
  std::ostream* console = nullptr;
};

class DesktopMachine final : public Machine, private DisplayEvents {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DesktopMachine(DesktopOptions options);
  ~DesktopMachine() override;

  TimeOfDay ReadTimeOfDay() override;
  std::optional<Key> TakeKey() override { return input_.TakeKey(); }
  void EmptyKeyBuffer() override { input_.EmptyKeyBuffer(); }
  bool TakeBreak() override { return input_.TakeBreak(); }
  bool QuitRequested() override { return quit_.load(std::memory_order_relaxed); }
  // 1 once the trace could not be written, or the window did not show or
  // was lost.
  int QuitStatus() override { return trace_failed_.load() || window_failed_ ? 1 : 0; }
  void SetSpeaker(int hz) override;
  void StartTimer(TimerClient& client) override { timer_.Start(client); }
  void StopTimer() override { timer_.Stop(); }
  void Idle(IdleFor what) override;
  void IdleInPause(double seconds_left) override;
  bool EnterGraphicsMode(const Picture& picture, std::string& why) override;
  void WriteConsole(std::string_view text) override;
  bool IsInteractive() override;
  void Record(const Event& event) override;
  void EndRun(int exit_code) override;

  // Why the trace failed, or "". Its last lines are written by the end of
  // EndRun (see QueuedOutput::Finish).
  std::string failure();

  // Units of 1/1193182 s since the machine was made.
  [[nodiscard]] std::int64_t NowUnits() const;

  // True once the end left the sound-device thread behind, still held up
  // by its server.
  [[nodiscard]] bool SoundLeftBehind() const { return audio_.LeftBehind(); }

  // Ends the run at once, as a signal does; from any thread.
  void RequestQuit();

 private:
  // A trace line at time t (units), or now.
  void RecordAt(std::optional<std::int64_t> t, const Event& event);
  // The trace cannot be written: the run ends, with status 1.
  void TraceFailed();
  // Wakes the show's thread from any wait but the timer's and the clock's.
  void WakeShow();
  void PumpEvents();
  // Ends the run when the window is not on the screen with the keyboard
  // in time, and says once when the desktop's shortcuts may get through.
  void CheckWindow();
  // The window watch's limit passed (on its thread).
  void OnWindowLate();
  // When CheckWindow has something to look at again, if ever.
  [[nodiscard]] std::optional<Clock::time_point> WindowCheckDue() const;
  // What the display tells.
  void OnCloseAsked() override;
  void OnShown() override;
  void OnRedraw() override;
  void OnKeyboardFocus(bool focused) override;
  void OnInput(InputRules::Outcome outcome) override;
  void OnDisplayLost() override;
  void OnWindowsMaking(bool making) override;
  // Presents the picture if it changed and a refresh has passed since the
  // last present; otherwise notes when the next one is due.
  void PresentIfDue();
  [[nodiscard]] bool HasWork(IdleFor what) const;
  void Sleep(IdleFor what, Clock::time_point until);

  const Clock::time_point start_ = Clock::now();
  DesktopOptions options_;
  std::atomic<bool> quit_{false};
  // Wakes the show's thread from a wait without a window.
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool events_ready_ = false;  // under wake_mutex_: the display may be woken

  // Before the threads, so that every thread started later has the signals blocked.
  SignalWatcher signals_;
  TimerThread timer_;
  AudioOutput audio_;

  // The show's thread's own.
  InputRules input_;
  Display display_{input_, *this, start_};
  const Picture* picture_ = nullptr;
  std::uint64_t presented_version_ = 0;
  bool shown_ = false;          // presents before the window is on the screen are lost
  bool on_screen_ = false;      // a picture of the window reached the screen
  bool window_ready_ = false;   // on it, and with the keyboard where that is asked
  bool window_failed_ = false;  // not in time
  std::optional<Clock::time_point> focus_ask_at_;  // when the window next asks for the focus
  Clock::time_point focus_look_at_;                // when it next looks where the focus is
  std::optional<Clock::time_point> focused_at_;    // the window has the keyboard since
  bool shortcuts_told_ = false;                    // the line that they may get through is written
  bool must_present_ = false;                      // the window lost its contents
  Clock::time_point last_present_;
  std::optional<Clock::time_point> present_due_;
  // Set by IdleInPause: the pause's wait may sleep until then.
  std::optional<Clock::time_point> pause_until_;
  bool ended_ = false;
  bool console_at_line_start_ = true;

  SilenceRule silence_;
  // The show's thread sits in a key wait (or is about to).
  std::atomic<bool> in_key_wait_{false};

  // Lines in the order recorded: the timer thread records the speaker.
  std::mutex trace_mutex_;
  std::atomic<bool> trace_failed_{false};
  bool trace_closed_ = false;  // under trace_mutex_: nothing more is written

  // The window's time limit, from its making until it is ready, and for
  // each later window from its making until it is mapped; stopped first
  // when the machine goes.
  std::atomic<bool> opening_{false};         // the show's thread is in SDL's opening
  std::atomic<bool> window_late_{false};     // the limit passed
  std::optional<WindowWatch> window_watch_;  // its thread wakes the show
  // Last: its thread may call TraceFailed until it is finished.
  std::optional<QueuedOutput> trace_;
};

}  // namespace keyshow
