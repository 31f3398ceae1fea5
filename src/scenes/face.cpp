// Not built yet.
#include "scenes/face.hpp"

namespace keyshow {

void DrawFace(Services& /*services*/, int /*colour*/) {}

}  // namespace keyshow
