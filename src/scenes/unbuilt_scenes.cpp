// Scenes not built yet play nothing, as scene number 9 does.
#include "scenes/scenes.hpp"

namespace keyshow {

void SceneSquares(Services& /*services*/) {}
void SceneDiscs(Services& /*services*/) {}
void SceneScribble(Services& /*services*/) {}
void SceneTriangle(Services& /*services*/) {}
void SceneFaceRising(Services& /*services*/) {}
void SceneBlinkingFace(Services& /*services*/) {}
void SceneStaircase(Services& /*services*/) {}
void SceneFourDiscs(Services& /*services*/) {}

}  // namespace keyshow
