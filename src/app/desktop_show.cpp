#include "app/desktop_show.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>

#include "app/command_line.hpp"
#include "app/show_lock.hpp"
#include "machines/desktop/desktop_machine.hpp"
#include "machines/desktop/display.hpp"
#include "machines/desktop/queued_output.hpp"
#include "machines/desktop/server_keys.hpp"
#include "outputs/message_text.hpp"
#include "services/run_end.hpp"
#include "services/services.hpp"
#include "show/scheduler.hpp"

namespace keyshow {

namespace {

int Show(const DesktopSettings& settings, std::ostream& console) {
  // One show at a time on a display; taken before anything is opened or
  // written, and held until the program ends.
  ShowLock lock = ShowLock::TakeForThisDisplay(PlaysOnX11());
  if (lock.state() == ShowLock::State::kAlreadyRunning) {
    console << "keyshow: the show is already running on this display\n";
    return kExitFatal;
  }
  if (lock.state() == ShowLock::State::kNotChecked && !lock.why().empty()) {
    console << "keyshow: warning: cannot check for another show (" << lock.why() << ")\n";
  }
  int trace = -1;
  std::string trace_what;
  const bool own_trace = !settings.trace.empty() && settings.trace != "-";
  if (settings.trace == "-") {
    trace_what = "the trace to standard output";
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) {
      console << "keyshow: cannot write " << trace_what << ": "
              << std::generic_category().message(errno) << '\n';
      return kExitFatal;
    }
    trace = STDOUT_FILENO;
  } else if (own_trace) {
    trace_what = "the trace file " + Quote(PathText(settings.trace));
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    trace = open(settings.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (trace < 0) {
      console << "keyshow: cannot write " << trace_what << ": "
              << std::generic_category().message(errno) << '\n';
      return kExitBadCommandLine;
    }
  }
  // In its own session the show is all there is: a child's Ctrl+Alt+F1 or
  // Ctrl+Alt+Backspace must not leave it. On a desktop the keymap is the
  // user's and stays as it is.
  std::optional<ServerKeysClosed> server_keys;
  if (settings.session) {
    server_keys.emplace();
    if (!server_keys->why().empty()) {
      console << "keyshow: warning: Ctrl+Alt+F1 to F12 and Ctrl+Alt+Backspace stay open ("
              << server_keys->why() << ")\n";
    }
  }
  int status = kExitFatal;
  std::string failure;
  {
    DesktopMachine machine(DesktopOptions{.full_screen = !settings.window,
                                          .mute = settings.mute,
                                          .trace = trace,
                                          .trace_what = trace_what,
                                          .trace_own_file = own_trace,
                                          .console = &console});
    // Another program that takes the display's lock over ends this show,
    // as a window manager ends when another replaces it: two shows never
    // play as if each were alone.
    lock.WatchForLoss([&machine] { machine.RequestQuit(); });
    const std::unique_ptr<ShowLock, void (*)(ShowLock*)> stop_watch(
        &lock, [](ShowLock* held) { held->StopWatching(); });  // before the machine goes
    // Nothing of the show's own escapes it; the run still ends cleanly.
    status = PlayRun(machine, [&console](const std::exception& error) {
      console << "keyshow: " << error.what() << '\n';
    });
    // The machine has written and closed the trace by now.
    failure = machine.failure();
  }
  if (!failure.empty()) {
    console << "keyshow: " << failure << '\n';
  }
  if (lock.lost()) {
    console << "keyshow: another program took over this display's one-show lock, so the show "
               "ended\n";
  }
  return failure.empty() && !lock.lost() ? status : kExitFatal;
}

}  // namespace

int ShowOnDesktop(const DesktopSettings& settings) {
  PrepareDisplayEnvironment();  // before any thread starts
  // Standard error may be a pipe that nobody reads: the show writes to it
  // through a queue of its own, written out at the end for as long as it
  // is taken.
  QueuedConsole console(STDERR_FILENO);
  const int status = Show(settings, console.stream());
  console.Finish();
  return status;
}

}  // namespace keyshow
