// `keyshow simulate`: the real show on the virtual machine, as fast as the
// processor allows.
#pragma once

#include "app/simulate_settings.hpp"

namespace keyshow {

// Runs the show and returns its exit status: 2 when a value or an output
// is refused before the run starts (nothing is made then), 1 when an
// output fails during the run (which ends there), 128 + the signal's
// number when SIGINT, SIGTERM or SIGHUP ends it.
int Simulate(const SimulateSettings& settings);

}  // namespace keyshow
