#include "machines/desktop/x11_late_wake_ups.hpp"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <mutex>

namespace keyshow {

namespace {

XErrorHandler previous_handler = nullptr;

int DropLateWakeUps(Display* display, XErrorEvent* error) {
  // A message for a window that no longer exists: SDL's wake-up of the
  // show's own window, or a reply to another program's window that has
  // closed meanwhile. Neither needs an answer.
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) {
    return 0;
  }
  return previous_handler(display, error);
}

}  // namespace

void TolerateLateX11WakeUps() {
  static std::once_flag installed;
  std::call_once(installed, [] { previous_handler = XSetErrorHandler(DropLateWakeUps); });
}

}  // namespace keyshow
