// The Windows machine: a window of its own for the screen (Win32, drawn
// with GDI), WASAPI for the speaker, the window's keys and pointer, a
// low-level keyboard hook for the system's own keys while full screen, the
// local time of day, and a waitable-timer thread for the tone player, all
// in real time. The show runs on the thread that made it, which also
// handles the window.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/input_rules.hpp"
#include "machine/machine.hpp"
#include "machine/silence_rule.hpp"
#include "machine/trace_line.hpp"
#include "machines/windows/keyboard_hook.hpp"
#include "machines/windows/picture_window.hpp"
#include "machines/windows/windows_clock.hpp"
#include "machines/windows/windows_input.hpp"
#include "machines/windows/windows_sound.hpp"
#include "machines/windows/windows_timer.hpp"

namespace keyshow {

struct WindowsOptions {
  bool full_screen = true;
  bool mute = false;           // no sound device; the timer still runs
  TraceSink* trace = nullptr;  // the trace of the run, if any
  std::string trace_what;      // it in an error: "the trace file 'x'"
  // Where the console's text goes (standard error, or kept for a message
  // box); nothing when unset.
  std::function<void(std::string_view)> console;
  bool interactive = false;  // a console to answer the ending prompt at
};

class WindowsMachine final : public Machine {
 public:
  explicit WindowsMachine(WindowsOptions options);
  ~WindowsMachine() override;

  TimeOfDay ReadTimeOfDay() override { return WindowsClock::LocalTimeOfDay(); }
  std::optional<Key> TakeKey() override { return input_.TakeKey(); }
  void EmptyKeyBuffer() override { input_.EmptyKeyBuffer(); }
  bool TakeBreak() override { return input_.TakeBreak(); }
  bool QuitRequested() override { return quit_.load(std::memory_order_relaxed); }
  int QuitStatus() override { return trace_failed_.load() ? 1 : quit_status_.load(); }
  void SetSpeaker(int hz) override;
  void StartTimer(TimerClient& client) override { timer_.Start(client); }
  void StopTimer() override { timer_.Stop(); }
  void Idle(IdleFor what) override;
  void IdleInPause(double seconds_left) override;
  bool EnterGraphicsMode(const Picture& picture, std::string& why) override;
  void WriteConsole(std::string_view text) override;
  bool IsInteractive() override { return options_.interactive && !windows_.empty(); }
  void Record(const Event& event) override;
  void EndRun(int exit_code) override;

  // Ends the run at once with this status (the console closed, the
  // session ends); from any thread.
  void RequestQuit(int status);
  // Why the trace failed, or "".
  std::string failure();

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT OnMessage(PictureWindow& window, UINT message, WPARAM w, LPARAM l);
  PictureWindow* WindowOf(HWND handle);

  void RecordAt(std::optional<std::int64_t> t, const Event& event);
  void WakeShow();
  void Pump();
  void PresentIfDue();
  [[nodiscard]] bool HasWork(IdleFor what) const;
  void Sleep(IdleFor what, std::int64_t until);
  [[nodiscard]] std::int64_t NowNanos() const;

  // Input, on the show's thread.
  void OnFocus(bool gained);
  void OnPointer(PictureWindow& window, UINT message, WPARAM w, LPARAM l);
  void Outcome(InputRules::Outcome outcome);
  // Full screen and in front: the keys are held, the pointer kept in.
  void HoldInput(bool hold);
  // Gives every monitor a full-screen window of its own, and each window
  // one monitor, the system having moved the windows of those that went.
  void MatchMonitors();

  WindowsOptions options_;
  WindowsClock clock_;
  std::atomic<bool> quit_{false};
  std::atomic<int> quit_status_{0};
  HANDLE wake_ = nullptr;        // an event: another thread wants the show awake
  HANDLE wait_timer_ = nullptr;  // the show's own sleeps, to the fraction of a millisecond

  WindowsTimer timer_{clock_};
  WindowsSound sound_;
  KeyboardHook hook_;
  // One a monitor the show plays on, full screen; the one in front first
  // when the monitors change.
  std::vector<std::unique_ptr<PictureWindow>> windows_;

  // The show's thread's own.
  InputRules input_;
  WindowsInput keys_{input_};
  const Picture* picture_ = nullptr;
  std::uint64_t presented_version_ = 0;
  bool must_present_ = false;
  std::int64_t last_present_ = 0;  // ns
  std::optional<std::int64_t> present_due_;
  std::optional<std::int64_t> pause_until_;  // units
  bool ended_ = false;
  bool console_at_line_start_ = true;
  bool hook_told_ = false;
  bool monitors_changed_ = false;  // the display changed: the windows follow

  SilenceRule silence_;
  std::atomic<bool> in_key_wait_{false};

  std::mutex trace_mutex_;  // the timer thread records the speaker
  TraceSink* trace_ = nullptr;
  std::string trace_failure_;  // under trace_mutex_
  std::atomic<bool> trace_failed_{false};
};

}  // namespace keyshow
