// Not built yet: plays nothing, as scene number 9 does.
#include "scenes/scenes.hpp"

namespace keyshow {

void SceneTriangle(Services& /*services*/) {}

}  // namespace keyshow
