// The virtual machine: simulated time in whole units of 1/1193182 s that
// moves only in Idle, scripted keys, and everything the show does recorded
// as a trace, frames and the speaker's changes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "machine/machine.hpp"
#include "machine/machine_time.hpp"
#include "machine/trace_line.hpp"

namespace keyshow {

// A simulated run that gets this far is stuck: 30 days of simulated time.
inline constexpr std::int64_t kSimulatedTimeLimit = 30LL * 24 * 3600 * kUnitsPerSecond;

// Receives the speaker's changes with their simulated times. A sink that
// cannot write throws std::runtime_error with the whole reason.
class SpeakerSink {
 public:
  virtual void OnSpeaker(std::int64_t t, int hz) = 0;
  // The run ended at simulated time t (told again when the machine's run
  // ends; the first counts).
  virtual void OnEnd(std::int64_t t) = 0;

 protected:
  ~SpeakerSink() = default;
};

// Saves a frame of the screen and returns its file name; throws
// std::runtime_error with the whole reason when it cannot.
class FrameSink {
 public:
  virtual std::string SaveFrame(const Picture& picture) = 0;

 protected:
  ~FrameSink() = default;
};

struct VirtualOptions {
  // The time of day at simulated time 0, in hundredths since midnight.
  std::int64_t start_hundredths = 12LL * 60 * 60 * 100;
  // Ctrl+Break the moment the scheduler's key wait of this round begins.
  std::optional<int> break_at_round;
  // Ctrl+Break at this simulated time.
  std::optional<std::int64_t> break_at;
  // A key S after each key wait that finds no key waiting.
  std::optional<std::int64_t> key_delay;
  // Further keys at these simulated times.
  std::vector<std::int64_t> keys_at;
  // Whether a graphics display can be shown.
  bool display = true;
  // Whether events() keeps every event of the run (for tests).
  bool keep_events = true;
  // Called with every event as it happens.
  std::function<void(std::int64_t t, const Event& event)> on_event;
  // A run that gets this far in simulated time is stuck: Idle throws.
  std::int64_t time_limit = kSimulatedTimeLimit;
  // Asked at every Ctrl+Break check: the number of a signal that ends the
  // run at once, or 0.
  std::function<int()> interrupted;
};

class VirtualMachine final : public Machine {
 public:
  explicit VirtualMachine(VirtualOptions options);

  // The trace goes to sink (none: no trace); `what` names it in an error
  // ("the trace file 'x'"). The first line it cannot take ends the run.
  void set_trace(TraceSink* sink, std::string what);
  void set_console(std::ostream* out) { console_ = out; }
  void set_speaker_sink(SpeakerSink* sink) { speaker_sink_ = sink; }
  void set_frame_sink(FrameSink* sink) { frame_sink_ = sink; }
  // Called as the run ends, before the trace's end line, to finish the
  // outputs that are whole only once closed (the WAV's last step): the
  // reason when that fails, or "". The end line then says 1.
  void set_finish_outputs(std::function<std::string()> finish) {
    finish_outputs_ = std::move(finish);
  }
  // Whether the console's last text ended its line (or none was written).
  [[nodiscard]] bool console_at_line_start() const { return console_at_line_start_; }

  // Presses a key at simulated time t (now when t has passed).
  void PressKeyAt(std::int64_t t, Key key = Key::Character('k'));
  void PressBreakAt(std::int64_t t);

  [[nodiscard]] std::int64_t now() const { return now_; }
  [[nodiscard]] std::optional<int> exit_code() const { return exit_code_; }
  // The first output that failed, as a whole sentence, or "".
  [[nodiscard]] const std::string& failure() const { return failure_; }
  // The signal that ended the run, or 0.
  [[nodiscard]] int interrupted_by() const { return interrupted_by_; }
  // Ends the run at the next Ctrl+Break check with status 1: an output
  // failed. Only the first reason is kept.
  void Fail(const std::string& why);
  [[nodiscard]] bool timer_on() const { return timer_.on(); }
  [[nodiscard]] std::size_t keys_waiting() const { return keys_.Size(); }
  [[nodiscard]] const std::vector<std::pair<std::int64_t, Event>>& events() const {
    return events_;
  }

  TimeOfDay ReadTimeOfDay() override;
  std::optional<Key> TakeKey() override;
  void EmptyKeyBuffer() override { keys_.Clear(); }
  bool TakeBreak() override;
  bool QuitRequested() override;
  int QuitStatus() override { return end_status_.value_or(0); }
  void SetSpeaker(int hz) override;
  void StartTimer(TimerClient& client) override;
  void StopTimer() override { timer_.Stop(); }
  void Idle(IdleFor what) override;
  bool EnterGraphicsMode(const Picture& picture, std::string& why) override;
  void WriteConsole(std::string_view text) override;
  bool IsInteractive() override { return true; }
  void Record(const Event& event) override;
  void EndRun(int exit_code) override;

 private:
  struct ScriptedKey {
    std::int64_t t = 0;
    std::uint64_t order = 0;  // keeps presses at one time in the order given
    Key key;
    bool operator<(const ScriptedKey& other) const {
      return t != other.t ? t < other.t : order < other.order;
    }
  };

  // Acts on everything due at the present time; true if anything was.
  bool ProcessDue();
  void SaveFrame();
  // The sound up to now, the end of the run.
  void FinishSound();

  VirtualOptions options_;
  std::int64_t now_ = 0;
  KeyBuffer keys_;
  bool break_pressed_ = false;
  std::set<ScriptedKey> script_;
  std::uint64_t script_order_ = 0;
  std::set<std::int64_t> breaks_;
  std::optional<std::int64_t> delay_key_at_;
  PeriodTimer timer_;
  int rounds_ = 0;
  const Picture* picture_ = nullptr;
  std::optional<int> exit_code_;

  std::optional<int> end_status_;  // set when the run must end at once
  std::string failure_;
  int interrupted_by_ = 0;

  TraceSink* trace_ = nullptr;
  std::string trace_what_;
  std::ostream* console_ = nullptr;
  bool console_at_line_start_ = true;
  std::function<std::string()> finish_outputs_;
  SpeakerSink* speaker_sink_ = nullptr;
  FrameSink* frame_sink_ = nullptr;
  std::vector<std::pair<std::int64_t, Event>> events_;
};

}  // namespace keyshow
