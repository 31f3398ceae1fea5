// The eight scenes of the show. Each clears the screen, enters the graphics
// mode and sets its colours itself, and returns with its last picture on
// the screen.
#pragma once

namespace keyshow {

class Services;

void SceneSquares(Services& services);       // 1
void SceneDiscs(Services& services);         // 2
void SceneScribble(Services& services);      // 3
void SceneTriangle(Services& services);      // 4
void SceneFaceRising(Services& services);    // 5
void SceneBlinkingFace(Services& services);  // 6
void SceneStaircase(Services& services);     // 7
void SceneFourDiscs(Services& services);     // 8

}  // namespace keyshow
