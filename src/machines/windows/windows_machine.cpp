#include "machines/windows/windows_machine.hpp"

#include <windowsx.h>

#include <algorithm>
#include <array>

#include "machine/machine_time.hpp"

namespace keyshow {

namespace {

// How late the tone queue's wait looks at the window at most: a
// Ctrl+Break in a long tone is seen within this.
constexpr std::int64_t kLongestToneWait = kUnitsPerSecond / 50;
// A pause sleeps until this much before its end by the clock's readings,
// and from there reads the clock each hundredth.
constexpr double kPauseMarginSeconds = 0.03;

// GetPointerType where the system has it (Windows 8 on).
using GetPointerTypeFunction = BOOL(WINAPI*)(UINT32, POINTER_INPUT_TYPE*);
GetPointerTypeFunction PointerTypeFunction() {
  static const auto function = [] {
    HMODULE user = GetModuleHandleW(L"user32.dll");
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): GetProcAddress's own way
    return user != nullptr ? reinterpret_cast<GetPointerTypeFunction>(
                                 reinterpret_cast<void*>(GetProcAddress(user, "GetPointerType")))
                           : nullptr;
  }();
  return function;
}

}  // namespace

WindowsMachine::WindowsMachine(WindowsOptions options)
    : options_(std::move(options)),
      wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      wait_timer_(MakeHighResolutionTimer()),
      sound_(clock_, !options_.mute),
      trace_(options_.trace) {}

WindowsMachine::~WindowsMachine() {
  timer_.Shutdown();
  sound_.Close();
  hook_.Remove();
  windows_.clear();
  for (HANDLE handle : {wake_, wait_timer_}) {
    if (handle != nullptr) {
      CloseHandle(handle);
    }
  }
}

std::int64_t WindowsMachine::NowNanos() const { return NanosFromUnits(clock_.NowUnits()); }

void WindowsMachine::SetSpeaker(int hz) {
  // A change the timer makes has its period's time, also when the call
  // runs late: the trace and the sound place it there.
  const std::int64_t t = WindowsTimer::PeriodTime().value_or(clock_.NowUnits());
  RecordAt(t, Event{.kind = EventKind::kSpeaker, .a = hz});
  sound_.Submit(t, hz);
  silence_.OnSpeaker(t, hz);
  // A key wait that began while the speaker sounded counts its silence
  // from now on: it must wake to set its time-out.
  if (hz == 0 && in_key_wait_.load()) {
    WakeShow();
  }
}

void WindowsMachine::RequestQuit(int status) {
  quit_status_.store(status);
  quit_.store(true, std::memory_order_relaxed);
  WakeShow();
}

void WindowsMachine::WakeShow() { SetEvent(wake_); }

bool WindowsMachine::EnterGraphicsMode(const Picture& picture, std::string& why) {
  if (windows_.empty()) {
    if (ended_) {
      return false;
    }
    if (!PictureWindow::RegisterClass(&WindowProcedure, why)) {
      WriteConsole("keyshow: " + why + "\n");
      why.clear();
      return false;
    }
    auto window = std::make_unique<PictureWindow>();
    if (!window->Open(StartingMonitor(), options_.full_screen, this, why)) {
      // A plain line for the person at the console; the show's own
      // message ("Illegal function call") follows.
      WriteConsole("keyshow: " + why + "\n");
      why.clear();
      return false;
    }
    windows_.push_back(std::move(window));
    PictureWindow& shown = *windows_.front();
    if (shown.full_screen()) {
      // Every other monitor gets a window of its own, behind the keyboard.
      MatchMonitors();
      std::string refused;
      if (!hook_.Install(shown.handle(), refused) && !hook_told_) {
        hook_told_ = true;
        WriteConsole("keyshow: warning: the system's own keys are not held back (" + refused +
                     "), so keys may reach other programs\n");
      }
      HoldInput(WindowOf(GetForegroundWindow()) != nullptr);
    }
    // The display stays on, and the computer awake, while the show plays.
    SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
    // Beside the window, so that the first picture does not wait for the
    // sound device; what the show plays meanwhile waits for the device.
    sound_.OpenAside();
  }
  picture_ = &picture;
  must_present_ = true;
  return true;
}

void WindowsMachine::WriteConsole(std::string_view text) {
  // The console mirrors the show's text without its empty lines.
  if (text == "\n" && console_at_line_start_) {
    return;
  }
  if (options_.console && !text.empty()) {
    options_.console(text);
    console_at_line_start_ = text.back() == '\n';
  }
}

void WindowsMachine::Record(const Event& event) { RecordAt(std::nullopt, event); }

void WindowsMachine::RecordAt(std::optional<std::int64_t> t, const Event& event) {
  const std::lock_guard lock(trace_mutex_);
  if (trace_ != nullptr && !trace_->Write(t.value_or(clock_.NowUnits()), event)) {
    // Also called on the timer thread: the show's thread ends the run at
    // its next check, with status 1.
    trace_failure_ = "cannot write " + options_.trace_what + ": " + trace_->error();
    trace_ = nullptr;
    trace_failed_.store(true);
    RequestQuit(1);
  }
}

std::string WindowsMachine::failure() {
  const std::lock_guard lock(trace_mutex_);
  return trace_failure_;
}

void WindowsMachine::EndRun(int /*exit_code*/) {
  ended_ = true;
  if (!console_at_line_start_) {
    WriteConsole("\n");  // leave the console at the start of a line
  }
  timer_.Shutdown();
  sound_.Close();
  hook_.Remove();
  ClipCursor(nullptr);
  SetThreadExecutionState(ES_CONTINUOUS);
  picture_ = nullptr;
  windows_.clear();
}

PictureWindow* WindowsMachine::WindowOf(HWND handle) {
  for (const std::unique_ptr<PictureWindow>& window : windows_) {
    if (window->handle() == handle) {
      return window.get();
    }
  }
  return nullptr;
}

LRESULT CALLBACK WindowsMachine::WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the machine, as Open stored it
  auto* machine = reinterpret_cast<WindowsMachine*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  PictureWindow* shown = machine != nullptr ? machine->WindowOf(window) : nullptr;
  if (shown == nullptr) {
    return DefWindowProcW(window, message, w, l);
  }
  return machine->OnMessage(*shown, message, w, l);
}

LRESULT WindowsMachine::OnMessage(PictureWindow& window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CLOSE: RequestQuit(0); return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      if (w != FALSE) {
        RequestQuit(0);
      }
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: window.Paint(picture_); return 0;
    case WM_SIZE:
      window.Resized();
      must_present_ = true;
      break;
    case WM_DPICHANGED: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the suggested frame, as the message has it
      const RECT& frame = *reinterpret_cast<const RECT*>(l);
      if (window.full_screen()) {
        window.FitMonitor();
      } else {
        SetWindowPos(window.handle(), nullptr, frame.left, frame.top, frame.right - frame.left,
                     frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_DISPLAYCHANGE:
      window.FitMonitor();  // another resolution: the whole monitor still
      // A monitor may have come or gone: the windows follow once the
      // messages are handled.
      monitors_changed_ = window.full_screen();
      break;
    case WM_SETCURSOR:
      if (LOWORD(l) == HTCLIENT) {
        SetCursor(nullptr);  // no cursor over the picture
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      if (window.full_screen()) {
        // Held while a window of the show is in front: also when the
        // front goes from one of them to another.
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the other window, as the message has it
        HoldInput(LOWORD(w) != WA_INACTIVE || WindowOf(reinterpret_cast<HWND>(l)) != nullptr);
      }
      break;
    case WM_SETFOCUS: OnFocus(true); return 0;
    case WM_KILLFOCUS: OnFocus(false); return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
      Outcome(keys_.OnKeyMessage(message, w, l, KeyboardStateNow(), NowNanos()));
      return 0;
    // Alt+key would beep and look for a menu; the keys are the show's.
    case WM_SYSCHAR:
    case WM_CHAR: return 0;
    case WM_SYSCOMMAND:
      if ((w & 0xFFF0U) == SC_KEYMENU || (w & 0xFFF0U) == SC_SCREENSAVE ||
          (w & 0xFFF0U) == SC_MONITORPOWER) {
        return 0;
      }
      break;
    case KeyboardHook::kKeyMessage:
      Outcome(keys_.OnHookedKey(w, l, KeyboardStateNow(), NowNanos()));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP:
    case WM_POINTERDOWN:
    case WM_POINTERUPDATE:
    case WM_POINTERUP:
    case WM_POINTERCAPTURECHANGED: OnPointer(window, message, w, l); return 0;
    default: break;
  }
  return DefWindowProcW(window.handle(), message, w, l);
}

void WindowsMachine::HoldInput(bool hold) {
  if (!hold || windows_.empty()) {
    ClipCursor(nullptr);
    return;
  }
  // The pointer stays on the show's monitors, every one of them.
  RECT frame{};
  for (const std::unique_ptr<PictureWindow>& window : windows_) {
    RECT covered{};
    GetWindowRect(window->handle(), &covered);
    UnionRect(&frame, &frame, &covered);
  }
  ClipCursor(&frame);
}

void WindowsMachine::MatchMonitors() {
  monitors_changed_ = false;
  const std::vector<HMONITOR> monitors = Monitors();
  const auto has = [](const std::vector<HMONITOR>& list, HMONITOR monitor) {
    return std::find(list.begin(), list.end(), monitor) != list.end();
  };
  // Where the system has put each window once its monitor changed or went:
  // a window that shares a monitor with another goes (the one in front
  // stays), but the last.
  std::stable_partition(windows_.begin(), windows_.end(), [](const auto& window) {
    return window->handle() == GetForegroundWindow();
  });
  std::vector<HMONITOR> covered;
  for (auto it = windows_.begin(); it != windows_.end();) {
    const HMONITOR on = MonitorFromWindow((*it)->handle(), MONITOR_DEFAULTTONEAREST);
    if (windows_.size() > 1 && (has(covered, on) || !has(monitors, on))) {
      it = windows_.erase(it);
      continue;
    }
    covered.push_back(on);
    (*it)->FitMonitor();
    ++it;
  }
  for (const HMONITOR monitor : monitors) {
    if (!has(covered, monitor)) {
      auto window = std::make_unique<PictureWindow>();
      std::string why;
      if (window->Open(monitor, true, this, why, false)) {
        windows_.push_back(std::move(window));
      }
    }
  }
  must_present_ = true;
  HoldInput(WindowOf(GetForegroundWindow()) != nullptr);
}

void WindowsMachine::Outcome(InputRules::Outcome outcome) {
  if (outcome == InputRules::Outcome::kKey) {
    // The wait ends and the next scene may sound: the device opens again,
    // and the silence counts afresh from here.
    sound_.Resume();
    silence_.OnKey(clock_.NowUnits());
  }
}

void WindowsMachine::OnFocus(bool gained) {
  if (gained) {
    keys_.OnFocusGained(KeysDownNow());
  } else {
    keys_.OnFocusLost();
  }
}

void WindowsMachine::OnPointer(PictureWindow& window, UINT message, WPARAM w, LPARAM l) {
  const SIZE size = window.Size();
  PointerEvent event{.width = static_cast<double>(size.cx), .height = static_cast<double>(size.cy)};
  bool down = false;
  bool up = false;
  if (message >= WM_POINTERUPDATE && message <= WM_POINTERCAPTURECHANGED) {
    // A finger or a pen; the mouse comes as its own messages.
    const UINT32 id = GET_POINTERID_WPARAM(w);
    POINTER_INPUT_TYPE type = PT_TOUCH;
    if (GetPointerTypeFunction get_type = PointerTypeFunction()) {
      get_type(id, &type);
    }
    POINT at{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
    ScreenToClient(window.handle(), &at);
    event.kind = type == PT_PEN ? PointerKind::kPen : PointerKind::kTouch;
    event.id = static_cast<int>(id) + 1;  // 0 is the mouse's
    event.primary = IS_POINTER_PRIMARY_WPARAM(w);
    event.x = at.x;
    event.y = at.y;
    down = message == WM_POINTERDOWN;
    up = message == WM_POINTERUP || message == WM_POINTERCAPTURECHANGED;
  } else {
    event.x = GET_X_LPARAM(l);
    event.y = GET_Y_LPARAM(l);
    down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
           message == WM_XBUTTONDOWN;
    up = message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP ||
         message == WM_XBUTTONUP;
  }
  using Action = WindowsInput::PointerAction;
  const Action action = down ? Action::kDown : up ? Action::kUp : Action::kMove;
  Outcome(keys_.OnPointer(action, event, NowNanos()));
}

void WindowsMachine::Pump() {
  if (std::string line; sound_.TakeNotice(line)) {
    WriteConsole("keyshow: " + line + "\n");
  }
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
    if (message.message == WM_QUIT) {
      RequestQuit(0);
      continue;
    }
    DispatchMessageW(&message);
  }
  if (monitors_changed_) {
    MatchMonitors();
  }
  input_.CheckHolds(NowNanos());
}

void WindowsMachine::PresentIfDue() {
  present_due_.reset();
  if (picture_ == nullptr || windows_.empty() ||
      (!must_present_ && picture_->version == presented_version_)) {
    return;
  }
  const std::int64_t now = NowNanos();
  const std::int64_t due = last_present_ + windows_.front()->RefreshNanos();
  if (presented_version_ != 0 && !must_present_ && now < due) {
    present_due_ = due;  // at most once a refresh
    return;
  }
  for (const std::unique_ptr<PictureWindow>& window : windows_) {
    window->Present(*picture_);
  }
  presented_version_ = picture_->version;
  must_present_ = false;
  last_present_ = now;
}

bool WindowsMachine::HasWork(IdleFor what) const {
  return quit_.load(std::memory_order_relaxed) || input_.HasBreak() ||
         (what == IdleFor::kKey && input_.HasKey());
}

void WindowsMachine::Sleep(IdleFor what, std::int64_t until) {
  if (what == IdleFor::kTone) {
    timer_.WaitForPeriod(until);
    return;
  }
  std::array<HANDLE, 2> handles = {wake_, wait_timer_};
  DWORD count = 1;
  if (until != INT64_MAX && wait_timer_ != nullptr) {
    const std::int64_t left = std::max<std::int64_t>(until - clock_.NowUnits(), 0);
    LARGE_INTEGER when{};
    when.QuadPart = -std::max<std::int64_t>((NanosFromUnits(left) + 99) / 100, 1);
    SetWaitableTimer(wait_timer_, &when, 0, nullptr, nullptr, FALSE);
    count = 2;
  }
  // Woken by a message (a key, the window), another thread, or the time.
  MsgWaitForMultipleObjectsEx(count, handles.data(), INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (count == 2) {
    CancelWaitableTimer(wait_timer_);
  }
}

void WindowsMachine::IdleInPause(double seconds_left) {
  if (seconds_left > kPauseMarginSeconds + 0.01) {
    pause_until_ = clock_.NowUnits() + UnitsFromSeconds(seconds_left - kPauseMarginSeconds);
  }
  Idle(IdleFor::kClock);
  pause_until_.reset();
}

void WindowsMachine::Idle(IdleFor what) {
  Pump();
  PresentIfDue();
  if (HasWork(what)) {
    return;
  }
  const std::int64_t now = clock_.NowUnits();
  std::int64_t until = INT64_MAX;
  if (what == IdleFor::kClock) {
    until = pause_until_ && *pause_until_ > now
                ? *pause_until_
                : now + UnitsFromNanos(WindowsClock::TicksToNextHundredth() * 100);
  } else if (what == IdleFor::kTone) {
    until = now + kLongestToneWait;
  }
  const auto units_of_nanos = [](std::int64_t nanos) { return UnitsFromNanos(nanos) + 1; };
  if (present_due_) {
    until = std::min(until, units_of_nanos(*present_due_));
  }
  if (const std::optional<std::int64_t> hold = input_.HoldDue()) {
    until = std::min(until, units_of_nanos(*hold));
  }
  if (what == IdleFor::kKey) {
    // Before the speaker is read: a switching off from now on wakes the wait.
    in_key_wait_.store(true);
    if (silence_.CloseNow(clock_.NowUnits())) {
      sound_.Suspend();
    } else if (const std::optional<std::int64_t> due = silence_.CloseDue();
               due && sound_.IsOpen()) {
      until = std::min(until, *due);
    }
  }
  Sleep(what, until);
  in_key_wait_.store(false, std::memory_order_relaxed);
  Pump();
  PresentIfDue();
}

}  // namespace keyshow
