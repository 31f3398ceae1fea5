/*
 * Saves pictures as PNG files in a folder of the test's own and reads them back with ReadFramePng,
 * so pixels and colours are judged by what reached the disk. Other tests cover the order of frame
 * names, the refusal to write through a link or into an absent folder, and the check of a folder
 * before a run. The last test makes the same writer the virtual machine's frame sink and finds
 * from the event log when the frames were saved.
 */
#include "outputs/png_frames.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.hpp"
#include "scenes/scenes.hpp"
#include "services/waits.hpp"

namespace keyshow {
namespace {

using testing::Rig;

// A fresh folder for one test, removed after it.
class FramesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name together keep tests running at the same time in separate
    // processes out of each other's folders. Ids are reused, so whatever an interrupted run left
    // under this name is removed before the folder is made.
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
      // Runs of three equal pixels, moved on by one colour in each row: row 0 starts 0 0 0 1 1 1 2
      // 2 2 3 3 3, row 1 starts 1 1 1 2 2 2. At 2 bits a pixel a byte holds four pixels, so the
      // runs cross byte borders and a wrong packing order shows.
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
  EXPECT_EQ(first->palette, (std::vector<std::uint32_t>{0x5555FF, 0x55FFFF, 0xFF55FF, 0xFFFFFF}));
  // Given both ends of both ranges, std::equal compares the lengths too, so an image with too few
  // pixels fails.
  EXPECT_TRUE(std::equal(first->pixels.begin(), first->pixels.end(), picture.pixels.begin(),
                         picture.pixels.end()));

  const std::optional<FrameImage> second = ReadFramePng(folder_ / "frame-0002.png");
  ASSERT_TRUE(second.has_value());
  // Background 0 lacks the 8 that made 9 a bright colour, yet colours 1 to 3 stay bright: here
  // that comes from startup_colors.
  EXPECT_EQ(second->palette, (std::vector<std::uint32_t>{0x000000, 0x55FFFF, 0xFF55FF, 0xFFFFFF}));
}

TEST_F(FramesFolder, AFrameThatCannotBeWrittenIsAnError) {
  PngFrames frames(folder_ / "missing");
  // The constructor accepts a folder that does not exist; the failure comes with the first save,
  // and a failed save is not counted.
  EXPECT_THROW(frames.SaveFrame(Picture{}), std::runtime_error);
  EXPECT_EQ(frames.frames_written(), 0);
  EXPECT_FALSE(ReadFramePng(folder_ / "missing" / "frame-0001.png").has_value());
}

TEST(FrameNames, SortInRunOrderHoweverLongTheRun) {
  EXPECT_EQ(FrameName(1), "frame-0001.png");
  EXPECT_EQ(FrameName(9999), "frame-9999.png");
  // Past four digits a letter goes before the number. Plain "frame-10000" would sort before
  // "frame-9999", but letters sort after digits, so "frame-a10000" comes after it and
  // "frame-b100000" after that.
  EXPECT_EQ(FrameName(10000), "frame-a10000.png");
  EXPECT_EQ(FrameName(100000), "frame-b100000.png");
  std::vector<std::string> names;
  for (const std::int64_t n : {1LL, 9LL, 10LL, 999LL, 1000LL, 9998LL, 9999LL, 10000LL, 10001LL,
                               99999LL, 100000LL, 999999LL, 1000000LL, 123456789LL, 2147483648LL}) {
    names.push_back(FrameName(n));
    EXPECT_TRUE(IsFrameName(names.back()));
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(FramesFolder, AFrameIsANewFileNeverWrittenThroughALink) {
  const std::filesystem::path elsewhere = folder_ / "elsewhere.txt";
  { std::ofstream(elsewhere) << "keep"; }
  std::filesystem::create_directory(folder_ / "frames");
  // The link has the name the writer will use first, so an ordinary open would follow it and
  // overwrite elsewhere.txt.
  std::filesystem::create_symlink(elsewhere, folder_ / "frames" / "frame-0001.png");
  PngFrames frames(folder_ / "frames");
  EXPECT_THROW(frames.SaveFrame(Picture{}), std::runtime_error);
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  std::string why;
  EXPECT_FALSE(CheckFramesFolder(folder_ / "frames", why)) << "a folder with frames in it";
  EXPECT_NE(why.find("already holds frames"), std::string::npos) << why;
  EXPECT_TRUE(CheckFramesFolder(folder_ / "new" / "deeper", why)) << why;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "new")) << "checking makes nothing";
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
  // Gives a frame's place in the event log, so that its neighbours can be looked at; the list of
  // files asserted above ensures that both names are found.
  const auto frame_at = [&](const std::string& name) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].second.kind == EventKind::kFrame && events[i].second.text == name) {
        return i;
      }
    }
    return events.size();
  };
  // At place 0 the subtraction below would wrap round to a huge index.
  ASSERT_GT(frame_at("frame-0001.png"), 0U);
  EXPECT_EQ(events[frame_at("frame-0001.png") - 1].second.kind, EventKind::kWait);
  // The closing frame is logged ahead of the end event that causes it.
  EXPECT_EQ(events[frame_at("frame-0002.png") + 1].second.kind, EventKind::kEnd);

  const std::optional<FrameImage> triangle = ReadFramePng(folder_ / "frame-0001.png");
  const std::optional<FrameImage> golden =
      ReadFramePng(std::filesystem::path(KEYSHOW_TEST_DATA) / "golden" / "scene_triangle.png");
  ASSERT_TRUE(triangle.has_value());
  ASSERT_TRUE(golden.has_value());
  EXPECT_EQ(triangle->pixels, golden->pixels);
  EXPECT_EQ(triangle->palette, golden->palette);
  const std::optional<FrameImage> last = ReadFramePng(folder_ / "frame-0002.png");
  ASSERT_TRUE(last.has_value());
  EXPECT_NE(last->pixels, golden->pixels) << "the text written after the scene is on it";
}

}  // namespace
}  // namespace keyshow
