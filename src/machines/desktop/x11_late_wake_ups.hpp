// SDL ends its event wait early, when another thread pushes an event, by
// sending a message to the window over an X connection of its own. The X
// server may take such a message only after the window is gone (at the end
// of a run on a loaded machine, the two connections' requests cross), and
// answers it with an error; Xlib's default handler would then end a run
// that has finished well with status 1. This handler drops exactly those
// errors and passes every other to the handler before it.
#pragma once

namespace keyshow {

// Installs the handler, once. Call before SDL opens its video subsystem:
// SDL chains its own handler to the one it finds and puts that one back
// before it closes its connections, where the late errors arrive.
void TolerateLateX11WakeUps();

}  // namespace keyshow
