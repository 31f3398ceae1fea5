// The page's entry: one run of the show per start gesture.
#include <emscripten.h>

#include <exception>

#include "machine/web/web_machine.hpp"
#include "services/run_end.hpp"
#include "services/services.hpp"
#include "show/scheduler.hpp"

// NOLINTNEXTLINE: JavaScript body
EM_JS(void, keyshow_page_fatal, (const char* text), { Module.page.fatal(UTF8ToString(text)); });

// Plays one run; returns its exit status once the run has ended. `trace`:
// keep the run's trace in the page.
extern "C" EMSCRIPTEN_KEEPALIVE int keyshow_run(int trace) {
  keyshow::WebMachine machine(trace != 0);
  int status = keyshow::kExitFatal;
  try {
    keyshow::Services services(machine);
    status = keyshow::PlayShow(services);
    if (status != keyshow::kExitNormal) {
      keyshow_page_fatal(machine.first_text().c_str());
    }
  } catch (const std::exception& error) {
    keyshow_page_fatal(error.what());
    machine.EndRun(keyshow::kExitFatal);
  }
  return status;
}
