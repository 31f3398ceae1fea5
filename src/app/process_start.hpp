// What the program asks of the system before anything else runs. Each
// system supplies its own app/<system>/process_start.cpp.
#pragma once

namespace keyshow {

// Readies the process: a standard stream it was started without, a console
// or pipe that closes, a file that reaches the size limit must cost a write,
// never the run. False when the process cannot be made ready.
bool PrepareProcess();

}  // namespace keyshow
