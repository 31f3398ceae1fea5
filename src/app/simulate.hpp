// `keyshow simulate`: the real show on the virtual machine, as fast as the
// processor allows.
#pragma once

#include "app/simulate_settings.hpp"
#include "machine/virtual/virtual_machine.hpp"

namespace keyshow {

// Runs the show and returns its exit status: 2 when a value or an output
// is refused before the run starts (nothing is made then), 1 when an
// output fails during the run (which ends there), 128 + the signal's
// number when SIGINT, SIGTERM or SIGHUP ends it.
int Simulate(const SimulateSettings& settings);

// The virtual machine's options for a run of these settings, with no
// outputs and no signals: the run and its play-through share them.
VirtualOptions MachineOptions(const SimulateSettings& settings);

}  // namespace keyshow
