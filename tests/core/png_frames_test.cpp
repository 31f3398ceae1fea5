/*
 * Writes pictures to PNG files through PngFrames and compares what ReadFramePng gets back from
 * them. The first two tests call SaveFrame directly, for contents, numbering and failure. The last
 * attaches the frames to a simulated machine and checks in its event log when frames are taken.
 * Files go to the fixture's folder, which exists only while a test runs.
 */
#include "machine/virtual/png_frames.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.hpp"
#include "scenes/scenes.hpp"
#include "show/waits.hpp"

namespace keyshow {
namespace {

using testing::Rig;

// A fresh folder for one test, removed after it.
class FramesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep tests running at the same time apart. A killed run can
    // leave its folder behind and process ids are reused, hence the removal before creating.
    folder_ = std::filesystem::temp_directory_path() /
              ("keyshow-frames-" + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

TEST_F(FramesFolder, AFrameHoldsTheColourNumbersAndTheColoursTheyShow) {
  Picture picture;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      // Runs of three equal pixels, shifted by one row to row, do not line up with the four 2-bit
      // pixels in a byte, so swapped or shifted pixels show. Row 0 starts 0 0 0 1 1 1, row 1
      // starts 1 1 1 2 2 2.
      picture.pixels[static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>((x / 3 + y) % 4);
    }
  }
  picture.startup_colors = false;
  picture.background = 9;  // light blue: the bright forms of palette 1
  picture.palette = 1;

  PngFrames frames(folder_);
  EXPECT_EQ(frames.SaveFrame(picture), "frame-0001.png");
  picture.startup_colors = true;  // as the mode is entered
  picture.background = 0;
  EXPECT_EQ(frames.SaveFrame(picture), "frame-0002.png");
  EXPECT_EQ(frames.frames_written(), 2);

  const std::optional<FrameImage> first = ReadFramePng(folder_ / "frame-0001.png");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->width, 320);
  EXPECT_EQ(first->height, 200);
  EXPECT_EQ(first->bit_depth, 2);
  // Entry 0 is the background, entries 1 to 3 the colours of the palette.
  EXPECT_EQ(first->palette, (std::vector<std::uint32_t>{0x5555FF, 0x55FFFF, 0xFF55FF, 0xFFFFFF}));
  EXPECT_TRUE(std::equal(first->pixels.begin(), first->pixels.end(), picture.pixels.begin(),
                         picture.pixels.end()));

  const std::optional<FrameImage> second = ReadFramePng(folder_ / "frame-0002.png");
  ASSERT_TRUE(second.has_value());
  // Background 0 turns entry 0 black, while the other three stay bright under startup_colors.
  EXPECT_EQ(second->palette, (std::vector<std::uint32_t>{0x000000, 0x55FFFF, 0xFF55FF, 0xFFFFFF}));
}

TEST_F(FramesFolder, AFrameThatCannotBeWrittenIsAnError) {
  PngFrames frames(folder_ / "missing");
  EXPECT_THROW(frames.SaveFrame(Picture{}), std::runtime_error);
  EXPECT_EQ(frames.frames_written(), 0);
  EXPECT_FALSE(ReadFramePng(folder_ / "missing" / "frame-0001.png").has_value());
}

TEST_F(FramesFolder, KeyWaitsAndTheEndWriteFramesOnceTheModeIsOn) {
  Rig rig(VirtualOptions{.key_delay = testing::Seconds(1.0)});
  PngFrames frames(folder_);
  rig.machine.set_frame_sink(&frames);

  WaitForKey(rig.services, KeyWaiter::kScheduler);  // still the text screen: no frame
  SceneTriangle(rig.services);
  WaitForKey(rig.services, KeyWaiter::kScheduler);
  rig.services.WriteText("*Break*");
  rig.services.Record(Event{.kind = EventKind::kEnd});

  std::vector<std::string> files;
  for (const auto& [t, event] : rig.Of(EventKind::kFrame)) {
    files.push_back(event.text);
  }
  // The scheduler's wait after the scene, and the end.
  ASSERT_EQ(files, (std::vector<std::string>{"frame-0001.png", "frame-0002.png"}));
  const auto events = rig.machine.events();
  // Gives the position of a frame's event in the log, or the log's size if there is none. The
  // check of files above has already shown that both names occur.
  const auto frame_at = [&](const std::string& name) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].second.kind == EventKind::kFrame && events[i].second.text == name) {
        return i;
      }
    }
    return events.size();
  };
  // Guards the subtraction below, which would wrap round at position 0.
  ASSERT_GT(frame_at("frame-0001.png"), 0U);
  EXPECT_EQ(events[frame_at("frame-0001.png") - 1].second.kind, EventKind::kWait);
  EXPECT_EQ(events[frame_at("frame-0002.png") + 1].second.kind, EventKind::kEnd);

  const std::optional<FrameImage> triangle = ReadFramePng(folder_ / "frame-0001.png");
  const std::optional<FrameImage> golden =
      ReadFramePng(std::filesystem::path(KEYSHOW_TEST_DATA) / "golden" / "scene_triangle.png");
  ASSERT_TRUE(triangle.has_value());
  ASSERT_TRUE(golden.has_value());
  // Compares decoded pixels and colours, not file bytes, so a different PNG compression does not
  // matter.
  EXPECT_EQ(triangle->pixels, golden->pixels);
  EXPECT_EQ(triangle->palette, golden->palette);
  const std::optional<FrameImage> last = ReadFramePng(folder_ / "frame-0002.png");
  ASSERT_TRUE(last.has_value());
  EXPECT_NE(last->pixels, golden->pixels) << "the text written after the scene is on it";
}

}  // namespace
}  // namespace keyshow
