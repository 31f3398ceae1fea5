#include "app/desktop_show.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <system_error>

#include "app/command_line.hpp"
#include "app/show_lock.hpp"
#include "machines/desktop/desktop_machine.hpp"
#include "machines/desktop/display.hpp"
#include "machines/desktop/server_keys.hpp"
#include "outputs/message_text.hpp"
#include "services/run_end.hpp"
#include "services/services.hpp"
#include "show/scheduler.hpp"

namespace keyshow {

int ShowOnDesktop(const DesktopSettings& settings) {
  // One show at a time on a display; taken before anything is opened or
  // written, and held until the program ends.
  const ShowLock lock = ShowLock::TakeForThisDisplay(PlaysOnX11());
  if (lock.state() == ShowLock::State::kAlreadyRunning) {
    std::cerr << "keyshow: the show is already running on this display\n";
    return kExitFatal;
  }
  if (lock.state() == ShowLock::State::kNotChecked && !lock.why().empty()) {
    std::cerr << "keyshow: warning: cannot check for another show (" << lock.why() << ")\n";
  }
  PrepareDisplayEnvironment();  // before any thread starts
  int trace = -1;
  std::string trace_what;
  const bool own_trace = !settings.trace.empty() && settings.trace != "-";
  if (settings.trace == "-") {
    trace_what = "the trace to standard output";
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) {
      std::cerr << "keyshow: cannot write " << trace_what << ": "
                << std::generic_category().message(errno) << '\n';
      return kExitFatal;
    }
    trace = STDOUT_FILENO;
  } else if (own_trace) {
    trace_what = "the trace file " + Quote(PathText(settings.trace));
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    trace = open(settings.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (trace < 0) {
      std::cerr << "keyshow: cannot write " << trace_what << ": "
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
      std::cerr << "keyshow: warning: Ctrl+Alt+F1 to F12 and Ctrl+Alt+Backspace stay open ("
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
                                          .console = &std::cerr});
    // Nothing of the show's own escapes it; the run still ends cleanly.
    status = PlayRun(machine, [](const std::exception& error) {
      std::cerr << "keyshow: " << error.what() << '\n';
    });
    failure = machine.failure();
  }
  if (own_trace && close(trace) != 0 && failure.empty()) {
    failure = "cannot write " + trace_what + ": " + std::generic_category().message(errno);
  }
  if (!failure.empty()) {
    std::cerr << "keyshow: " << failure << '\n';
    return kExitFatal;
  }
  return status;
}

}  // namespace keyshow
