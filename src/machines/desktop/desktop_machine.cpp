#include "machines/desktop/desktop_machine.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "machine/machine_time.hpp"
#include "machine/trace_line.hpp"
#include "machines/desktop/x11_late_wake_ups.hpp"

namespace keyshow {

namespace {

using std::chrono::nanoseconds;

// A window not on the screen this long after it was made is not shown at
// all, nor, full screen on X11, one whose keys still go elsewhere: the show
// ends rather than play unseen, holding the display. The time is the show's
// own progress (see WindowWatch), so that a loaded machine's late window is
// still shown.
constexpr std::chrono::seconds kLongestToShow{5};

// How long the line of a window that never came waits for standard error
// to take it, when the show must end from beside a thread hung in SDL (ms).
constexpr int kLongestLineWait = 1000;

// A full-screen X11 window on the screen without the keyboard asks the
// window manager for it this soon, and then this often, until the limit.
constexpr std::chrono::milliseconds kFirstFocusAsk{500};
constexpr std::chrono::seconds kFocusAskEvery{1};
// How often the X server is asked where the keyboard's focus is, until
// the window has it.
constexpr std::chrono::milliseconds kFocusLookEvery{100};

// A wait for the timer's next period that matters (a long tone's quiet
// periods wake no one) still looks at the window this often: a Ctrl+Break
// or a signal in a long tone is seen within this.
constexpr std::chrono::milliseconds kLongestToneWait{20};

// How late the tone player's periods may run while the show sleeps in a
// pause or a key wait. The sound places each change by its period's time
// a lead of one buffer (10.7 ms) ahead, and the callbacks' own unevenness
// needs the rest of that lead.
constexpr std::chrono::milliseconds kToneSlack{5};

// A pause sleeps until this much before its end by the clock's readings
// (a hundredth behind the time at most, and a float's rounding at the end
// of the day), and from there reads the clock each hundredth.
constexpr std::chrono::milliseconds kPauseMargin{30};

// The trace queued for a reader that has stopped taking it, at most: past
// it the trace fails as on a full disk.
constexpr std::size_t kLongestTraceQueue = std::size_t{64} << 20;

// The next step of the time-of-day clock, a whole hundredth of a second.
DesktopMachine::Clock::time_point NextHundredth(DesktopMachine::Clock::time_point now) {
  constexpr std::int64_t kStep = 10'000'000;  // ns
  const std::int64_t wall =
      std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return now + nanoseconds(kStep - wall % kStep);
}

std::string NotShownLine() {
  return "keyshow: the window did not appear on the screen within " +
         std::to_string(kLongestToShow.count()) + " seconds\n";
}

std::string NoKeyboardLine() {
  return "keyshow: the window did not get the keyboard within " +
         std::to_string(kLongestToShow.count()) + " seconds\n";
}

}  // namespace

DesktopMachine::DesktopMachine(DesktopOptions options)
    : options_(std::move(options)),
      signals_([this] { RequestQuit(); }),
      audio_(start_, !options_.mute, [this] { return signals_.ContinuedAt(); }) {
  // The machine handles SIGINT, SIGTERM and SIGHUP itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (options_.trace >= 0) {
    trace_.emplace(options_.trace, QueuedOutput::Options{.bound = kLongestTraceQueue,
                                                         .when_full = QueuedOutput::WhenFull::kFail,
                                                         .cut_partial = options_.trace_own_file,
                                                         .own_descriptor = options_.trace_own_file,
                                                         .on_failure = [this] { TraceFailed(); }});
  }
}

DesktopMachine::~DesktopMachine() {
  window_watch_.reset();
  timer_.Shutdown();
  audio_.RequestClose();
  {
    const std::lock_guard lock(wake_mutex_);
    events_ready_ = false;
  }
  display_.Close();
  audio_.Close();
  // A sound-device thread left behind in SDL still holds the audio: the
  // rest ends with the process.
  if (!audio_.LeftBehind()) {
    SDL_Quit();
  }
}

std::int64_t DesktopMachine::NowUnits() const {
  return UnitsFromNanos(std::chrono::duration_cast<nanoseconds>(Clock::now() - start_).count());
}

TimeOfDay DesktopMachine::ReadTimeOfDay() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto since_second = now - std::chrono::system_clock::from_time_t(seconds);
  const auto hundredths = std::chrono::duration_cast<std::chrono::milliseconds>(since_second) / 10;
  return TimeOfDay{
      .hours = local.tm_hour,
      .minutes = local.tm_min,
      .seconds = std::min(local.tm_sec, 59),  // a leap second
      .hundredths = static_cast<int>(std::clamp<std::int64_t>(hundredths.count(), 0, 99))};
}

void DesktopMachine::SetSpeaker(int hz) {
  // A change the timer makes has its period's time, also when the call
  // runs late: the trace and the sound place it there.
  const std::optional<Clock::time_point> period = TimerThread::PeriodTime();
  const std::int64_t t =
      period ? UnitsFromNanos(std::chrono::duration_cast<nanoseconds>(*period - start_).count())
             : NowUnits();
  RecordAt(t, Event{.kind = EventKind::kSpeaker, .a = hz});
  audio_.Submit(t, hz);
  silence_.OnSpeaker(t, hz);
  // A key wait that began while the speaker sounded counts its silence
  // from now on: it must wake to set its time-out.
  if (hz == 0 && in_key_wait_.load()) {
    WakeShow();
  }
}

void DesktopMachine::RequestQuit() {
  quit_.store(true, std::memory_order_relaxed);
  WakeShow();
}

void DesktopMachine::WakeShow() {
  const std::lock_guard lock(wake_mutex_);
  wake_.notify_all();
  if (events_ready_) {
    display_.Wake();
  }
}

bool DesktopMachine::EnterGraphicsMode(const Picture& picture, std::string& why) {
  if (!display_.IsOpen()) {
    if (ended_) {
      return false;
    }
    TolerateLateX11WakeUps();
    window_late_.store(false);
    opening_.store(true);
    window_watch_.emplace(kLongestToShow, [this] { OnWindowLate(); });
    const bool opened = display_.Open(options_.full_screen, why);
    opening_.store(false);
    if (!opened) {
      window_watch_.reset();
      // A plain line for the person at the terminal; the show's own
      // message ("Illegal function call") follows.
      WriteConsole("keyshow: " + why + "\n");
      why.clear();
      return false;
    }
    {
      const std::lock_guard lock(wake_mutex_);
      events_ready_ = true;
    }
    if (!options_.mute) {
      // Beside the window, so that the first picture does not wait for the
      // sound server; what the show plays meanwhile waits for the device.
      audio_.OpenAside();
    }
    on_screen_ = false;
    window_ready_ = false;
    focus_ask_at_.reset();
    focus_look_at_ = Clock::now();
    focused_at_.reset();
    shortcuts_told_ = false;
  }
  picture_ = &picture;
  must_present_ = true;
  return true;
}

void DesktopMachine::WriteConsole(std::string_view text) {
  // The terminal mirrors the show's text without its empty lines.
  if (text == "\n" && console_at_line_start_) {
    return;
  }
  if (options_.console != nullptr && !text.empty()) {
    *options_.console << text;
    options_.console->flush();
    // A console that is gone (a closed pipe, a hung-up terminal) costs its
    // text and nothing else; the next text is tried afresh.
    options_.console->clear();
    console_at_line_start_ = text.back() == '\n';
  }
}

bool DesktopMachine::IsInteractive() {
  // The prompt's key comes from the window: without one there is nothing
  // to answer it with.
  return display_.IsOpen() && isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

void DesktopMachine::Record(const Event& event) { RecordAt(std::nullopt, event); }

void DesktopMachine::RecordAt(std::optional<std::int64_t> t, const Event& event) {
  if (!trace_ || trace_failed_.load()) {
    return;
  }
  // The line is queued: a reader that stops taking the trace holds up
  // the trace alone, never the show.
  const std::lock_guard lock(trace_mutex_);
  if (trace_closed_) {
    return;  // the run is ending from the window's watch
  }
  if (!trace_->Write(TraceLine(t.value_or(NowUnits()), event) + '\n')) {
    TraceFailed();
  }
}

void DesktopMachine::TraceFailed() {
  // Also on the timer thread and the trace's own: the show's thread ends
  // the run at its next check, with status 1.
  if (!trace_failed_.exchange(true)) {
    RequestQuit();
  }
}

std::string DesktopMachine::failure() {
  if (!trace_ || !trace_failed_.load()) {
    return "";
  }
  return "cannot write " + options_.trace_what + ": " + trace_->error();
}

void DesktopMachine::OnWindowLate() {
  if (opening_.load()) {
    // SDL's X11 driver waits, with no limit of its own, for the window
    // manager to map a new window; one that never does would leave the
    // show hung before its first picture, deaf to keys and holding the
    // display's lock. Nothing is unwound: the show's thread is the one
    // that hangs. The line goes to standard error only if it can go at
    // once, or soon: a reader that has stopped must not hold the end too.
    // The trace so far is kept, ended as every run's is: its end line, and
    // what is queued written out for as long as its reader takes it.
    if (trace_ && !trace_failed_.load()) {
      RecordAt(std::nullopt, Event{.kind = EventKind::kEnd, .a = 1});
      const std::lock_guard lock(trace_mutex_);
      trace_closed_ = true;
      trace_->Finish(std::chrono::milliseconds(kLongestLineWait));
    }
    const std::string line = NotShownLine();
    pollfd error{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
    if (poll(&error, 1, kLongestLineWait) == 1 && (error.revents & POLLOUT) != 0) {
      [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    }
    _exit(1);
  }
  window_late_.store(true);
  WakeShow();
}

void DesktopMachine::EndRun(int /*exit_code*/) {
  ended_ = true;
  window_watch_.reset();
  if (!console_at_line_start_) {
    WriteConsole("\n");  // leave the terminal at the start of a line
  }
  timer_.Shutdown();
  // The picture goes first: the sound device may take its server's time
  // to close (through PulseAudio up to 2 s just after it opened).
  audio_.RequestClose();
  {
    const std::lock_guard lock(wake_mutex_);
    events_ready_ = false;
  }
  picture_ = nullptr;
  display_.Close();
  audio_.Close();
  // The trace's last lines, for as long as its reader takes some of them.
  if (trace_ && !trace_->Finish()) {
    TraceFailed();
  }
}

void DesktopMachine::OnCloseAsked() { quit_.store(true, std::memory_order_relaxed); }

void DesktopMachine::OnShown() {
  shown_ = true;
  must_present_ = true;
}

void DesktopMachine::OnRedraw() { must_present_ = true; }

void DesktopMachine::OnKeyboardFocus(bool focused) {
  if (!focused) {
    focused_at_.reset();
  } else if (!focused_at_) {
    focused_at_ = Clock::now();
  }
}

void DesktopMachine::OnInput(InputRules::Outcome outcome) {
  if (outcome == InputRules::Outcome::kKey) {
    // The wait ends and the next scene may sound: the device opens again,
    // and the silence counts afresh from here.
    audio_.Resume();
    silence_.OnKey(NowUnits());
  }
}

void DesktopMachine::OnDisplayLost() {
  if (!window_failed_) {
    window_failed_ = true;
    WriteConsole("keyshow: the connection to the display was lost\n");
  }
  RequestQuit();
}

void DesktopMachine::OnWindowsMaking(bool making) {
  // A window for a monitor that came while the show plays is held to the
  // same limit as the first: SDL's wait for its mapping cannot be left, so
  // one that never comes ends the show as at the start, with the display
  // given back. While the first window is not ready yet, its own watch
  // runs on and covers these too, unless its limit has already passed.
  if (!window_ready_) {
    if (making && window_late_.load()) {
      window_watch_.emplace(kLongestToShow, [this] { OnWindowLate(); });
    }
    opening_.store(making);
    return;
  }
  if (making) {
    opening_.store(true);
    window_watch_.emplace(kLongestToShow, [this] { OnWindowLate(); });
  } else {
    opening_.store(false);
    window_watch_.reset();
  }
}

void DesktopMachine::PumpEvents() {
  if (!display_.IsOpen()) {
    return;
  }
  if (std::string why; audio_.TakeOpenFailure(why)) {
    WriteConsole("keyshow: no audio device (" + why + "); the show plays without sound\n");
  }
  if (audio_.TakeHungNotice()) {
    WriteConsole(
        "keyshow: the sound server does not answer; the show plays without sound until it does\n");
  }
  display_.Pump();
  input_.CheckHolds(std::chrono::duration_cast<nanoseconds>(Clock::now() - start_).count());
  CheckWindow();
}

void DesktopMachine::CheckWindow() {
  const Clock::time_point now = Clock::now();
  if (!on_screen_ && display_.OnScreen(shown_)) {
    on_screen_ = true;
  }
  if (display_.WantsPicture()) {
    must_present_ = true;
  }
  if (!window_ready_ && !window_failed_) {
    bool keyboard = true;
    if (on_screen_ && display_.NeedsFocus() && !focused_at_) {
      keyboard = false;
      if (now >= focus_look_at_) {
        keyboard = display_.HasFocus();
        focus_look_at_ = now + kFocusLookEvery;
      }
    }
    if (on_screen_ && keyboard) {
      window_ready_ = true;
      window_watch_.reset();
    } else if (window_late_.load()) {
      window_failed_ = true;
      WriteConsole(on_screen_ ? NoKeyboardLine() : NotShownLine());
      RequestQuit();
      return;
    } else if (on_screen_) {
      // On the screen, perhaps on another desktop, and the keys go
      // elsewhere: the window asks to be raised and given the focus.
      if (!focus_ask_at_) {
        focus_ask_at_ = now + kFirstFocusAsk;
      } else if (now >= *focus_ask_at_) {
        display_.AskForFocus();
        focus_ask_at_ = now + kFocusAskEvery;
      }
    }
  }
  if (shortcuts_told_ || !window_ready_) {
    return;
  }
  std::optional<std::int64_t> focused;
  if (focused_at_) {
    focused = std::chrono::duration_cast<nanoseconds>(now - *focused_at_).count();
  }
  if (display_.ShortcutsNow(focused) == Shortcuts::kRefused) {
    shortcuts_told_ = true;
    WriteConsole(
        "keyshow: warning: the desktop does not hold its shortcuts back, so keys may reach "
        "other programs\n");
  }
}

std::optional<DesktopMachine::Clock::time_point> DesktopMachine::WindowCheckDue() const {
  if (!display_.IsOpen() || window_failed_) {
    return std::nullopt;
  }
  if (!window_ready_) {
    // The watch wakes the show when the limit has passed; a window on the
    // screen without the keyboard is looked at and asks meanwhile.
    if (on_screen_) {
      return focus_ask_at_ ? std::min(focus_look_at_, *focus_ask_at_) : focus_look_at_;
    }
    return std::nullopt;
  }
  if (!shortcuts_told_ && focused_at_) {
    const Clock::time_point due = *focused_at_ + nanoseconds(Display::kAnswerNanos);
    if (due > Clock::now()) {
      return due;
    }
  }
  return std::nullopt;
}

void DesktopMachine::PresentIfDue() {
  present_due_.reset();
  if (picture_ == nullptr || !display_.IsOpen() || !shown_ ||
      (!must_present_ && picture_->version == presented_version_)) {
    return;
  }
  const Clock::time_point now = Clock::now();
  const Clock::time_point due = last_present_ + nanoseconds(display_.refresh_nanos());
  if (presented_version_ != 0 && now < due) {
    present_due_ = due;  // at most once per refresh
    return;
  }
  // Before: the display may hear, as it presents, of a window that wants
  // another picture.
  presented_version_ = picture_->version;
  must_present_ = false;
  last_present_ = now;
  display_.Present(*picture_);
}

bool DesktopMachine::HasWork(IdleFor what) const {
  return quit_.load(std::memory_order_relaxed) || input_.HasBreak() ||
         (what == IdleFor::kKey && input_.HasKey());
}

void DesktopMachine::Sleep(IdleFor what, Clock::time_point until) {
  switch (what) {
    case IdleFor::kClock:
      if (!pause_until_) {
        std::this_thread::sleep_until(until);
        return;
      }
      break;  // a long pause wakes for the window's events too
    case IdleFor::kTone: timer_.WaitForPeriod(until); return;
    case IdleFor::kKey: break;
  }
  if (display_.IsOpen()) {
    // Blocks on the window's events: a key, the window, a signal's wake-up.
    int timeout = -1;
    if (until != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    display_.Wait(timeout);
    return;
  }
  std::unique_lock lock(wake_mutex_);
  const auto quit = [this] { return quit_.load(std::memory_order_relaxed); };
  if (until == Clock::time_point::max()) {
    wake_.wait(lock, quit);
  } else {
    wake_.wait_until(lock, until, quit);
  }
}

void DesktopMachine::IdleInPause(double seconds_left) {
  const auto left = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::max(seconds_left, 0.0)));
  if (left > kPauseMargin + std::chrono::milliseconds(10)) {
    pause_until_ = Clock::now() + left - kPauseMargin;
  }
  Idle(IdleFor::kClock);
  pause_until_.reset();
}

void DesktopMachine::Idle(IdleFor what) {
  PumpEvents();
  PresentIfDue();
  if (HasWork(what)) {
    return;
  }
  const Clock::time_point now = Clock::now();
  Clock::time_point until = Clock::time_point::max();
  if (what == IdleFor::kClock) {
    until = pause_until_ && *pause_until_ > now ? *pause_until_ : NextHundredth(now);
  } else if (what == IdleFor::kTone) {
    until = now + kLongestToneWait;
  }
  if (present_due_) {
    until = std::min(until, *present_due_);
  }
  if (const std::optional<std::int64_t> hold = input_.HoldDue()) {
    until = std::min(until, start_ + nanoseconds(*hold));
  }
  if (const std::optional<Clock::time_point> hung = audio_.HungCheckDue()) {
    until = std::min(until, *hung);  // to say so in time, even in a long key wait
  }
  if (const std::optional<Clock::time_point> check = WindowCheckDue()) {
    until = std::min(until, *check);
  }
  if (const std::optional<Clock::time_point> check = display_.CheckDue()) {
    until = std::min(until, *check);
  }
  if (what == IdleFor::kKey) {
    // Before the speaker is read: a switching off from now on wakes the wait.
    in_key_wait_.store(true);
    if (silence_.CloseNow(NowUnits())) {
      audio_.Suspend();
    } else if (const std::optional<std::int64_t> due = silence_.CloseDue();
               due && audio_.IsOpen()) {
      until = std::min(until, start_ + nanoseconds(NanosFromUnits(*due)));
    }
  }
  // Nothing looks at the tone player until this wait ends: its periods may
  // run a little late, several at one wake-up, each still at its own time.
  // The tone queue's wait looks at it each period: no slack there.
  timer_.SetSlack(what == IdleFor::kTone ? Clock::duration::zero() : kToneSlack);
  Sleep(what, until);
  if (what != IdleFor::kTone) {
    timer_.CatchUp();  // the show finds the player as it is by now
  }
  in_key_wait_.store(false, std::memory_order_relaxed);
  PumpEvents();
  PresentIfDue();
}

}  // namespace keyshow
