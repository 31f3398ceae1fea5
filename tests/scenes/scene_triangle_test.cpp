/*
 * Runs the triangle scene on a virtual machine and checks three results: the trace of events, the
 * picture left on the screen and a key left in the queue. Each test builds its own Rig, so no
 * trace, picture or key passes from one to the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "outputs/png_frames.hpp"
#include "scenes/scenes.hpp"

namespace keyshow {
namespace {

using testing::Rig;

const std::filesystem::path kGolden =
    std::filesystem::path(KEYSHOW_TEST_DATA) / "golden" / "scene_triangle.png";

TEST(SceneTriangle, ClearsSetsBlackDrawsAndPlaysTheFallingWhistle) {
  Rig rig;
  SceneTriangle(rig.services);

  std::vector<EventKind> kinds;
  // Speaker events are left out, so the list holds the scene's own steps in order and does not
  // depend on when a tone starts to sound.
  for (const auto& [t, event] : rig.machine.events()) {
    if (event.kind != EventKind::kSpeaker) {
      kinds.push_back(event.kind);
    }
  }
  std::vector<EventKind> expected = {EventKind::kClear, EventKind::kMode, EventKind::kColors};
  expected.insert(expected.end(), 7, EventKind::kTone);
  expected.push_back(EventKind::kPause);
  expected.push_back(EventKind::kPauseEnd);
  EXPECT_EQ(kinds, expected);

  const auto colors = rig.Of(EventKind::kColors);
  ASSERT_EQ(colors.size(), 1U);
  EXPECT_EQ(colors[0].second.a, 0);
  EXPECT_EQ(colors[0].second.b, 0);
  // 800 Hz, the limit itself, is the last; each tone of 1 tick is 33 periods.
  EXPECT_EQ(
      rig.Tones(),
      (std::vector<std::pair<int, int>>{
          {2000, 33}, {1800, 33}, {1600, 33}, {1400, 33}, {1200, 33}, {1000, 33}, {800, 33}}));
  const auto pauses = rig.Of(EventKind::kPause);
  ASSERT_EQ(pauses.size(), 1U);
  EXPECT_EQ(pauses[0].second.number, 0.5);
}

TEST(SceneTriangle, LeavesTheFilledTriangleOnBlack) {
  Rig rig;
  SceneTriangle(rig.services);
  const Picture& picture = rig.services.screen.picture();

  // The golden frame is made once from the scene and checked by eye; set
  // KEYSHOW_UPDATE_GOLDEN to make it again after a deliberate change.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
  if (std::getenv("KEYSHOW_UPDATE_GOLDEN") != nullptr) {
    // A remade file is still read back and compared below, so this path also checks the writer,
    // the palette and the corner pixels.
    std::string why;
    ASSERT_TRUE(WritePicturePng(kGolden, picture, why)) << why;
  }
  const std::optional<FrameImage> golden = ReadFramePng(kGolden);
  ASSERT_TRUE(golden.has_value()) << kGolden;
  ASSERT_EQ(golden->width, kScreenWidth);
  ASSERT_EQ(golden->height, kScreenHeight);
  EXPECT_EQ(golden->palette, (std::vector<std::uint32_t>{0x000000, 0x00AA00, 0xAA0000, 0xAA5500}));
  int differences = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      if (picture.At(x, y) != golden->At(x, y)) {
        // Five mismatches are enough to find the place; the count goes on so that the last check
        // reports the total.
        if (++differences <= 5) {
          ADD_FAILURE() << "pixel " << x << ", " << y << " is " << int{picture.At(x, y)}
                        << ", the golden frame has " << int{golden->At(x, y)};
        }
      }
    }
  }
  EXPECT_EQ(differences, 0);
  // Corners (100, 140), (220, 140) and (160, 60), all in colour 2.
  EXPECT_EQ(picture.At(100, 140), 2);
  EXPECT_EQ(picture.At(220, 140), 2);
  EXPECT_EQ(picture.At(160, 60), 2);
  // One row above the apex and one below the base stay black, so the fill did not leak there.
  EXPECT_EQ(picture.At(160, 59), 0);
  EXPECT_EQ(picture.At(160, 141), 0);
}

TEST(SceneTriangle, LeavesKeysPressedDuringItForTheNextWait) {
  Rig rig;
  rig.machine.PressKeyAt(testing::Seconds(0.1));
  SceneTriangle(rig.services);
  // No wait event and one key left show that the scene did not read the key.
  EXPECT_TRUE(rig.Of(EventKind::kWait).empty());
  EXPECT_EQ(rig.machine.keys_waiting(), 1U);
}

}  // namespace
}  // namespace keyshow
