#include "app/desktop_show.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>

#include "app/command_line.hpp"
#include "machine/desktop/desktop_machine.hpp"
#include "services/run_end.hpp"
#include "services/services.hpp"
#include "show/scheduler.hpp"

namespace keyshow {

int ShowOnDesktop(const DesktopSettings& settings) {
  // The show reads keys, never text: Xlib's table of composed characters,
  // which takes longer to load than the rest of the window, is not needed
  // (a dead key then counts as a key like any other). Set before any
  // thread starts.
  setenv("XCOMPOSEFILE", "/dev/null", 0);  // NOLINT(concurrency-mt-unsafe): no thread yet
  std::ofstream trace_file;
  if (!settings.trace.empty()) {
    trace_file.open(settings.trace, std::ios::out | std::ios::trunc);
    if (!trace_file) {
      std::cerr << "keyshow: cannot write the trace file '" << settings.trace
                << "': " << std::strerror(errno)  // NOLINT(concurrency-mt-unsafe): no thread yet
                << '\n';
      return kExitBadCommandLine;
    }
  }
  DesktopMachine machine(DesktopOptions{.full_screen = !settings.window,
                                        .mute = settings.mute,
                                        .trace = trace_file.is_open() ? &trace_file : nullptr,
                                        .console = &std::cerr});
  int status = kExitFatal;
  {
    Services services(machine);
    try {
      status = PlayShow(services);
    } catch (const std::exception& error) {
      // Nothing of the show's own; still end the run cleanly.
      std::cerr << "keyshow: " << error.what() << '\n';
      machine.EndRun(kExitFatal);
    }
  }
  return status;
}

}  // namespace keyshow
