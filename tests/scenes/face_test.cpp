// The face picture: its shapes, and that nothing of it carries over.
#include "scenes/face.hpp"

#include <gtest/gtest.h>

#include "harness.hpp"

namespace keyshow {
namespace {

using testing::Bounds;
using testing::BoundsOf;
using testing::Rig;

TEST(DrawFace, DrawsTheFaceAndLeavesNoAspectRatioBehind) {
  Rig rig;
  DrawFace(rig.services, 1);
  const Picture& picture = rig.services.screen.picture();
  EXPECT_EQ(picture.background, 7);
  EXPECT_EQ(picture.palette, 0);

  // The nose: an upright oval, 5 pixels to either side and 10 up and down.
  const Bounds nose = BoundsOf(picture, 1, {150, 88, 170, 112});
  EXPECT_EQ(nose.left, 155);
  EXPECT_EQ(nose.right, 165);
  EXPECT_EQ(nose.top, 90);
  EXPECT_EQ(nose.bottom, 110);
  // The smile passes straight below the centre, 50 rows down (60 x 213/256).
  EXPECT_EQ(picture.At(160, 150), 1);
  EXPECT_EQ(picture.At(160, 50), 0) << "no arc above the centre";
  // Between the features the head keeps the background.
  EXPECT_EQ(picture.At(160, 60), 0);

  // A circle drawn after the face has the mode's own aspect again.
  rig.services.screen.ClearScreen();
  rig.services.screen.DrawCircle({160, 100}, 10.0F, 2);
  const Bounds after = BoundsOf(rig.services.screen.picture(), 2, {140, 80, 180, 120});
  EXPECT_EQ(after.right - after.left, 20);
  EXPECT_EQ(after.bottom - after.top, 16);
}

TEST(DrawFace, ANewColourSettingRecoloursTheFaceWithoutRedrawing) {
  Rig rig;
  DrawFace(rig.services, 1);
  const auto before = rig.services.screen.picture().pixels;
  rig.services.screen.SetColors(0, 0);
  const Picture& picture = rig.services.screen.picture();
  EXPECT_EQ(picture.pixels, before);
  EXPECT_EQ(ShownRgb(picture)[0], 0x000000U);
  EXPECT_EQ(ShownRgb(picture)[1], 0x00AA00U) << "a green face on black";
}

}  // namespace
}  // namespace keyshow
