// The show on the Windows machine: one show in a desktop session, the
// trace file, and the show's lines on the console it was started from or,
// started from the Start menu, a refusal or a fatal error in one message
// box with the same words.
#include <windows.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.hpp"
#include "app/desktop_show.hpp"
#include "machines/windows/windows_machine.hpp"
#include "machines/windows/windows_text.hpp"
#include "outputs/message_text.hpp"
#include "outputs/output_files.hpp"
#include "outputs/trace_writer.hpp"
#include "services/run_end.hpp"
#include "show/scheduler.hpp"

namespace keyshow {

namespace {

// Standard error when the program has one (a console, a file, a pipe);
// otherwise the lines are kept for a message box.
class Messages {
 public:
  Messages() : error_(GetStdHandle(STD_ERROR_HANDLE)) {
    DWORD mode = 0;
    has_stream_ = error_ != nullptr && error_ != INVALID_HANDLE_VALUE;
    console_ = has_stream_ && GetConsoleMode(error_, &mode) != FALSE;
  }

  void Write(std::string_view text) {
    const std::lock_guard lock(mutex_);
    if (!has_stream_) {
      kept_ += text;
      return;
    }
    DWORD written = 0;
    if (console_) {
      const std::wstring wide = WideFromUtf8(text);
      WriteConsoleW(error_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
      // A stream that is gone costs its text only.
      WriteFile(error_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
  }

  // A run that failed with no console to say so: its lines in one box.
  void ShowIfFailed(int status) {
    if (has_stream_ || status != kExitFatal || kept_.empty()) {
      return;
    }
    std::string text = kept_;
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    MessageBoxW(nullptr, WideFromUtf8(text).c_str(), L"keyshow", MB_OK | MB_ICONERROR);
  }

 private:
  HANDLE error_;
  bool has_stream_ = false;
  bool console_ = false;
  std::mutex mutex_;
  std::string kept_;
};

// The console's Ctrl+C or closing ends the run as a signal does elsewhere.
std::atomic<WindowsMachine*> g_machine{nullptr};
HANDLE g_run_ended = nullptr;
constexpr int kStatusInterrupted = 128 + 2;  // as SIGINT
constexpr int kStatusHungUp = 128 + 1;       // as SIGHUP
constexpr DWORD kLongestEnd = 4000;          // ms; the system gives a closing console 5 s

BOOL WINAPI OnConsoleEvent(DWORD event) {
  WindowsMachine* machine = g_machine.load();
  if (machine == nullptr) {
    return FALSE;
  }
  const bool closing =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  machine->RequestQuit(closing ? kStatusHungUp : kStatusInterrupted);
  if (closing && g_run_ended != nullptr) {
    WaitForSingleObject(g_run_ended, kLongestEnd);  // the process ends when this returns
  }
  return TRUE;
}

}  // namespace

int ShowOnDesktop(const DesktopSettings& settings) {
  Messages messages;
  if (settings.session) {
    messages.Write(
        "keyshow: --session is for a login session of the show's own on Linux; on Windows the "
        "show holds the system's keys itself\n");
    return kExitBadCommandLine;
  }
  // One show in a desktop session: a mutex in the session's own namespace,
  // held until the program ends.
  HANDLE one_show = CreateMutexW(nullptr, FALSE, L"Local\\keyshow.one-show");
  const DWORD taken = GetLastError();
  if (one_show == nullptr ? taken == ERROR_ACCESS_DENIED : taken == ERROR_ALREADY_EXISTS) {
    messages.Write("keyshow: the show is already running in this session\n");
    messages.ShowIfFailed(kExitFatal);
    if (one_show != nullptr) {
      CloseHandle(one_show);
    }
    return kExitFatal;
  }
  if (one_show == nullptr) {
    messages.Write("keyshow: warning: cannot check for another show (" + ErrorCodeText(taken) +
                   ")\n");
  }
  TraceFile trace;
  std::optional<TraceWriter> writer;
  std::string trace_what;
  if (!settings.trace.empty()) {
    const bool to_stdout = settings.trace == "-";
    trace_what = to_stdout ? "the trace to standard output"
                           : "the trace file " + Quote(PathText(settings.trace));
    std::string problem = trace.Check(settings.trace);
    if (problem.empty()) {
      problem = trace.Open();
    }
    if (!problem.empty()) {
      messages.Write("keyshow: cannot write " + trace_what + ": " + problem + "\n");
      const int status = to_stdout ? kExitFatal : kExitBadCommandLine;
      messages.ShowIfFailed(status);
      return status;
    }
    writer.emplace(trace.descriptor(), !to_stdout);
  }
  int status = kExitFatal;
  std::string failure;
  {
    WindowsMachine machine(
        WindowsOptions{.full_screen = !settings.window,
                       .mute = settings.mute,
                       .trace = writer ? &*writer : nullptr,
                       .trace_what = trace_what,
                       .console = [&messages](std::string_view text) { messages.Write(text); }});
    g_run_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_machine.store(&machine);
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
    // Nothing of the show's own escapes it; the run still ends cleanly.
    status = PlayRun(machine, [&messages](const std::exception& error) {
      messages.Write(std::string("keyshow: ") + error.what() + "\n");
    });
    g_machine.store(nullptr);
    failure = machine.failure();
  }
  if (std::string closed = trace.Close(); !closed.empty() && failure.empty()) {
    failure = "cannot write " + trace_what + ": " + closed;
  }
  if (!failure.empty()) {
    messages.Write("keyshow: " + failure + "\n");
    status = kExitFatal;
  }
  messages.ShowIfFailed(status);
  if (g_run_ended != nullptr) {
    SetEvent(g_run_ended);
  }
  if (one_show != nullptr) {
    CloseHandle(one_show);
  }
  return status;
}

}  // namespace keyshow
