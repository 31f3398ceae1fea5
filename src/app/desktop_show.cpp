#include "app/desktop_show.hpp"

#include <iostream>

namespace keyshow {

int ShowOnDesktop(const DesktopSettings& /*settings*/) {
  std::cerr << "keyshow: the desktop show is not built yet; 'keyshow simulate' runs it on the "
               "virtual machine\n";
  return 1;
}

}  // namespace keyshow
