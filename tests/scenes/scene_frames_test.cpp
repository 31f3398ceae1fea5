// The pictures each scene leaves at its key waits and at its end, against
// golden frames made once from the scenes, looked at, and checked in. A
// change to a drawing service shows up here as a failing scene. Set
// KEYSHOW_UPDATE_GOLDEN to make them again after a deliberate change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "outputs/png_frames.hpp"
#include "scenes/scenes.hpp"
#include "show/scheduler.hpp"

namespace keyshow {
namespace {

using testing::Rig;
using testing::Seconds;

// Keeps every frame the machine saves, in memory.
class KeptFrames final : public FrameSink {
 public:
  std::string SaveFrame(const Picture& picture) override {
    frames.push_back(picture);
    return "kept";
  }
  std::vector<Picture> frames;
};

// The number of pixels that differ, with the first few reported.
int Differences(const Picture& picture, const FrameImage& golden, const std::string& name) {
  int differences = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      if (picture.At(x, y) != golden.At(x, y) && ++differences <= 3) {
        ADD_FAILURE() << name << ": pixel " << x << ", " << y << " is " << int{picture.At(x, y)}
                      << ", the golden frame has " << int{golden.At(x, y)};
      }
    }
  }
  return differences;
}

TEST(SceneFrames, EachSceneShowsItsGoldenPicturesAtItsWaitsAndItsEnd) {
  struct Case {
    const char* name;
    Scene scene;
    int waits;
  };
  const Case cases[] = {
      {"squares", SceneSquares, 2},
      {"discs", SceneDiscs, 5},
      {"scribble", SceneScribble, 0},
      {"face_rising", SceneFaceRising, 0},
      {"blinking_face", SceneBlinkingFace, 0},
      {"staircase", SceneStaircase, 6},
      {"four_discs", SceneFourDiscs, 1},
  };
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
  const bool update = std::getenv("KEYSHOW_UPDATE_GOLDEN") != nullptr;
  for (const Case& c : cases) {
    VirtualOptions options;
    options.key_delay = Seconds(1.0);
    Rig rig(options);
    KeptFrames kept;
    rig.machine.set_frame_sink(&kept);
    c.scene(rig.services);
    ASSERT_EQ(kept.frames.size(), static_cast<std::size_t>(c.waits)) << c.name;
    kept.frames.push_back(rig.services.screen.picture());  // the picture it returns with

    for (std::size_t i = 0; i < kept.frames.size(); ++i) {
      const std::string name = std::string(c.name) + "_" + std::to_string(i + 1);
      const auto file = std::filesystem::path(KEYSHOW_TEST_DATA) / "golden" / (name + ".png");
      if (update) {
        std::string why;
        ASSERT_TRUE(WritePicturePng(file, kept.frames[i], why)) << why;
      }
      const std::optional<FrameImage> golden = ReadFramePng(file);
      ASSERT_TRUE(golden.has_value()) << file;
      const auto shown = ShownRgb(kept.frames[i]);
      EXPECT_EQ(golden->palette, std::vector<std::uint32_t>(shown.begin(), shown.end())) << name;
      EXPECT_EQ(Differences(kept.frames[i], *golden, name), 0) << name;
    }
  }
}

TEST(SceneFrames, TheStaircasesFourthBoxIsClippedAtTheScreensCorner) {
  VirtualOptions options;
  options.key_delay = Seconds(1.0);
  Rig rig(options);
  KeptFrames kept;
  rig.machine.set_frame_sink(&kept);
  SceneStaircase(rig.services);
  ASSERT_EQ(kept.frames.size(), 6U);
  for (std::size_t i = 0; i < kept.frames.size(); ++i) {
    const auto& pixels = kept.frames[i].pixels;
    const auto red = std::count(pixels.begin(), pixels.end(), 2);
    EXPECT_EQ(red, i == 3 ? 80 * 50 : 81 * 51) << "position " << i + 1;
  }
}

}  // namespace
}  // namespace keyshow
