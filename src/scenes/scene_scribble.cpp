// Not built yet: plays nothing, as scene number 9 does.
#include "scenes/scenes.hpp"

namespace keyshow {

void SceneScribble(Services& /*services*/) {}

}  // namespace keyshow
