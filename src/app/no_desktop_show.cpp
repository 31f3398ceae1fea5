// The Node build runs `keyshow simulate` only; the show itself plays in the
// web page or on the desktop.
#include <iostream>

#include "app/command_line.hpp"
#include "app/desktop_show.hpp"

namespace keyshow {

int ShowOnDesktop(const DesktopSettings& /*settings*/) {
  std::cerr << "keyshow: this build runs only 'keyshow simulate'; the show plays in the web "
               "page or in the desktop program\n";
  return kExitBadCommandLine;
}

}  // namespace keyshow
