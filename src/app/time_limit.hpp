// Runs that cannot end within the simulated time limit, refused before they
// start rather than stopped 30 simulated days in.
#pragma once

#include <string>

#include "app/simulate_settings.hpp"

namespace keyshow {

// Why the run asked for cannot end within the simulated time limit, or "".
std::string PastTimeLimit(const SimulateSettings& settings);

}  // namespace keyshow
