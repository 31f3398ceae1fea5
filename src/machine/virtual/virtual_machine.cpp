/*
 * Runs the show against a simulated clock. Idle jumps to the earliest pending time, and ProcessDue
 * then runs the timer and turns due presses into buffered keys or the break flag, which TakeKey
 * and TakeBreak hand out. Record passes events to the callback, the kept list and the trace, and
 * also arms delayed keys and saves frames. A failed output sets the end status that QuitRequested
 * reports.
 */
#include "machine/virtual/virtual_machine.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "machine/machine_time.hpp"

namespace keyshow {

namespace {

// Leaves std::min to the real times; if nothing is pending it exceeds the default time limit, so
// Idle throws.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

}  // namespace

VirtualMachine::VirtualMachine(VirtualOptions options) : options_(std::move(options)) {
  for (const std::int64_t t : options_.keys_at) {
    PressKeyAt(t);
  }
  if (options_.break_at) {
    PressBreakAt(*options_.break_at);
  }
  // Presses set for time 0 or earlier are ready before the first Idle.
  ProcessDue();
}

void VirtualMachine::set_trace(TraceSink* sink, std::string what) {
  trace_ = sink;
  trace_what_ = std::move(what);
}

void VirtualMachine::Fail(const std::string& why) {
  if (failure_.empty()) {
    failure_ = why;
  }
  // A status already set by a signal stays.
  if (!end_status_) {
    end_status_ = 1;
  }
}

bool VirtualMachine::QuitRequested() {
  if (!end_status_ && options_.interrupted) {
    if (const int signal = options_.interrupted(); signal != 0) {
      interrupted_by_ = signal;
      // Signal 2 gives status 130; once a status is set, the callback is not asked again.
      end_status_ = 128 + signal;
    }
  }
  return end_status_.has_value();
}

void VirtualMachine::PressKeyAt(std::int64_t t, Key key) {
  // The order number also keeps two presses at one time distinct; without it the set would drop
  // the second.
  script_.insert(ScriptedKey{std::max(t, now_), script_order_++, key});
}

void VirtualMachine::PressBreakAt(std::int64_t t) { breaks_.insert(std::max(t, now_)); }

TimeOfDay VirtualMachine::ReadTimeOfDay() {
  // The start time plus the simulated time, cut down to whole hundredths.
  return TimeOfDayFromHundredths(options_.start_hundredths + HundredthsIn(now_));
}

std::optional<Key> VirtualMachine::TakeKey() {
  std::optional<Key> key = keys_.Pop();
  if (key) {
    delay_key_at_.reset();  // the wait that would have had it has ended
  }
  return key;
}

bool VirtualMachine::TakeBreak() {
  if (!break_pressed_) {
    return false;
  }
  break_pressed_ = false;
  delay_key_at_.reset();  // the wait it ends is no longer waiting
  return true;
}

void VirtualMachine::SetSpeaker(int hz) {
  Record(Event{.kind = EventKind::kSpeaker, .a = hz});
  if (speaker_sink_ != nullptr) {
    try {
      speaker_sink_->OnSpeaker(now_, hz);
    } catch (const std::runtime_error& error) {
      // Dropped first, so that FinishSound does not call the failed sink again.
      speaker_sink_ = nullptr;
      Fail(error.what());
    }
  }
}

void VirtualMachine::StartTimer(TimerClient& client) { timer_.Start(client, now_); }

// Several breaks due together leave one flag set, while each scripted key is buffered separately.
bool VirtualMachine::ProcessDue() {
  bool acted = timer_.RunDue(now_);
  while (!script_.empty() && script_.begin()->t <= now_) {
    keys_.Push(script_.begin()->key);
    script_.erase(script_.begin());
    acted = true;
  }
  if (delay_key_at_ && *delay_key_at_ <= now_) {
    keys_.Push(Key::Character('k'));
    delay_key_at_.reset();
    acted = true;
  }
  while (!breaks_.empty() && *breaks_.begin() <= now_) {
    break_pressed_ = true;
    breaks_.erase(breaks_.begin());
    acted = true;
  }
  return acted;
}

void VirtualMachine::Idle(IdleFor what) {
  // Whatever was already due is handed over before time moves, so the caller can look at it first.
  if (ProcessDue()) {
    return;
  }
  // Only a pause reads the clock as it waits; a key wait and the tone
  // queue's wait end on a key, a break or a timer period, so time goes
  // straight to the next of those.
  std::int64_t next = what == IdleFor::kClock ? NextHundredthAfter(now_) : kNever;
  if (timer_.on()) {
    next = std::min(next, timer_.next());
  }
  if (!script_.empty()) {
    next = std::min(next, script_.begin()->t);
  }
  if (delay_key_at_) {
    next = std::min(next, *delay_key_at_);
  }
  if (!breaks_.empty()) {
    next = std::min(next, *breaks_.begin());
  }
  // Checked before now_ changes, so a throw leaves the clock where it was.
  if (next > options_.time_limit) {
    throw std::runtime_error("the simulated run went past its time limit");
  }
  now_ = next;
  ProcessDue();
}

bool VirtualMachine::EnterGraphicsMode(const Picture& picture, std::string& why) {
  if (!options_.display) {
    why = "no display";
    return false;
  }
  // Only the address is kept: the picture must outlive its use here, until EndRun clears it.
  picture_ = &picture;
  return true;
}

void VirtualMachine::WriteConsole(std::string_view text) {
  if (console_ != nullptr && !text.empty()) {
    console_at_line_start_ = text.back() == '\n';
    *console_ << text;
    console_->flush();
  }
}

void VirtualMachine::SaveFrame() {
  if (frame_sink_ == nullptr || picture_ == nullptr) {
    return;
  }
  std::string name;
  try {
    name = frame_sink_->SaveFrame(*picture_);
  } catch (const std::runtime_error& error) {
    frame_sink_ = nullptr;
    Fail(error.what());
    return;
  }
  // Goes back into Record, but a frame event saves no frame, so this nests no further.
  Record(Event{.kind = EventKind::kFrame, .text = name});
}

// For the end event the outputs are finished first, so their failures can still turn code 0 into 1
// and the last frame's line comes before the end line.
void VirtualMachine::Record(const Event& recorded) {
  Event event = recorded;
  if (event.kind == EventKind::kEnd) {
    SaveFrame();  // the last picture, before the screen returns to text mode
    FinishSound();
    if (finish_outputs_) {
      // The exchange empties the member before the call, so a finisher runs at most once.
      if (const std::string why = std::exchange(finish_outputs_, nullptr)(); !why.empty()) {
        Fail(why);
      }
    }
    if (!failure_.empty() && event.a == 0) {
      event.a = 1;  // the run's last outputs failed: so does the run
    }
  }
  if (options_.on_event) {
    options_.on_event(now_, event);
  }
  if (options_.keep_events) {
    events_.emplace_back(now_, event);
  }
  if (trace_ && !trace_->Write(now_, event)) {
    // The message needs the sink's error, so trace_ is cleared only afterwards.
    Fail("cannot write " + trace_what_ + ": " + trace_->error());
    trace_ = nullptr;
  }
  switch (event.kind) {
    case EventKind::kRound: ++rounds_; break;
    case EventKind::kWait:
      // With break_at_round 2, this fires at a scheduler wait after the second round event and
      // before the third.
      if (event.by == WaitBy::kScheduler && options_.break_at_round &&
          rounds_ == *options_.break_at_round) {
        break_pressed_ = true;
      }
      if (options_.key_delay && keys_.Empty()) {
        // A wait at 1000 with a delay of 500 gets its key at 1500, unless a key or break is taken
        // first.
        delay_key_at_ = now_ + *options_.key_delay;
      }
      SaveFrame();
      break;
    default: break;
  }
}

// A sink that succeeds stays attached and can be told of the end twice, so OnEnd must bear a
// repeat.
void VirtualMachine::FinishSound() {
  if (speaker_sink_ != nullptr) {
    try {
      speaker_sink_->OnEnd(now_);
    } catch (const std::runtime_error& error) {
      speaker_sink_ = nullptr;
      Fail(error.what());
    }
  }
}

void VirtualMachine::EndRun(int exit_code) {
  exit_code_ = exit_code;
  picture_ = nullptr;
  FinishSound();  // already done with the end's trace line, when there was one
}

}  // namespace keyshow
