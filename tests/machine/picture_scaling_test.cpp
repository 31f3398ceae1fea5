// Where the picture goes in the window and how it is scaled.
#include "machine/picture_scaling.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace keyshow {
namespace {

TEST(PictureAreaTest, LargestCentredFourByThreeArea) {
  struct Case {
    int w = 0;
    int h = 0;
    Area expected;
  };
  const Case cases[] = {
      {960, 720, {0, 0, 960, 720}},       {1024, 768, {0, 0, 1024, 768}},
      {1920, 1080, {240, 0, 1440, 1080}}, {800, 800, {0, 100, 800, 600}},
      {1366, 768, {171, 0, 1024, 768}},   {0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Area area = PictureArea(c.w, c.h);
    EXPECT_EQ(area.x, c.expected.x) << c.w << "x" << c.h;
    EXPECT_EQ(area.y, c.expected.y) << c.w << "x" << c.h;
    EXPECT_EQ(area.w, c.expected.w) << c.w << "x" << c.h;
    EXPECT_EQ(area.h, c.expected.h) << c.w << "x" << c.h;
  }
}

TEST(ScalePictureTest, PixelsAreCrispAndTheBorderShowsTheBackground) {
  Picture picture;
  picture.pixels[0] = 1;                          // top-left corner
  picture.pixels[picture.pixels.size() - 1] = 2;  // bottom-right corner
  picture.pixels[100 * kScreenWidth + 160] = 3;   // one pixel in the middle
  const std::array<std::uint32_t, 4> colours = {0xB0, 0xC1, 0xC2, 0xC3};
  // A window wider than 4:3: a 640 x 480 area with 80 columns either side.
  constexpr int kWidth = 800;
  constexpr int kHeight = 480;
  const Area area = PictureArea(kWidth, kHeight);
  ASSERT_EQ(area.x, 80);
  std::vector<std::uint32_t> surface(static_cast<std::size_t>(kWidth) * kHeight, 0xDEAD);
  ScalePicture(picture, colours, area, kWidth, kHeight, surface.data(),
               kWidth * static_cast<int>(sizeof(std::uint32_t)));
  const auto at = [&](int x, int y) { return surface[static_cast<std::size_t>(y) * kWidth + x]; };

  for (const int y : {0, 239, 479}) {
    EXPECT_EQ(at(0, y), 0xB0U);
    EXPECT_EQ(at(79, y), 0xB0U);
    EXPECT_EQ(at(720, y), 0xB0U);
    EXPECT_EQ(at(799, y), 0xB0U);
  }
  // Each picture pixel is 2 wide and 2.4 tall: the corner pixel covers
  // columns 80-81 and rows 0-2 (rows 0, 1 and 2 map to picture row 0).
  EXPECT_EQ(at(80, 0), 0xC1U);
  EXPECT_EQ(at(81, 2), 0xC1U);
  EXPECT_EQ(at(82, 0), 0xB0U);
  EXPECT_EQ(at(80, 3), 0xB0U);
  EXPECT_EQ(at(719, 479), 0xC2U);
  EXPECT_EQ(at(718, 478), 0xC2U);  // rows 478 and 479 show picture row 199
  EXPECT_EQ(at(719, 477), 0xB0U);
  EXPECT_EQ(at(717, 479), 0xB0U);
  // The middle pixel (160, 100): columns 400-401, rows 240-242.
  EXPECT_EQ(at(400, 240), 0xC3U);
  EXPECT_EQ(at(401, 242), 0xC3U);
  EXPECT_EQ(at(399, 240), 0xB0U);
  EXPECT_EQ(at(400, 239), 0xB0U);
  EXPECT_EQ(at(400, 243), 0xB0U);
  for (const std::uint32_t pixel : surface) {
    ASSERT_NE(pixel, 0xDEADU) << "every pixel of the surface is drawn";
  }
}

}  // namespace
}  // namespace keyshow
