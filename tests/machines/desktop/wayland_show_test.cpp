// The scale the show's own Wayland client draws an output's pixels at, where
// the compositor tells only the output's logical size.
#include "machines/desktop/wayland_show.hpp"

#include <gtest/gtest.h>

namespace keyshow {
namespace {

TEST(CompositorScaleTest, TheScaleWhoseLogicalSizeTheCompositorSays) {
  struct Case {
    int device_width, device_height, logical_width, logical_height;
    double scale;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080, 1.0},
      {1920, 1080, 1280, 720, 1.5},
      {2560, 1440, 1280, 720, 2.0},
      // Logical sizes rounded down (wlroots) and to the nearest: the ratio
      // alone is off, and so would be every block of the picture.
      {1366, 768, 1092, 614, 1.25},
      {1366, 768, 1093, 614, 1.25},
      {3840, 2160, 2194, 1234, 1.75},
      // Turned a quarter: the logical size is turned too.
      {1080, 1920, 720, 1280, 1.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(
        CompositorScale(c.device_width, c.device_height, c.logical_width, c.logical_height),
        c.scale)
        << c.device_width << "x" << c.device_height << " as " << c.logical_width << "x"
        << c.logical_height;
  }
}

}  // namespace
}  // namespace keyshow
