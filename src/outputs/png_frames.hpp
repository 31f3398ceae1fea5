// Frames of the virtual machine's screen as PNG files: 320 x 200, indexed
// colour, pixel values the colour numbers 0 to 3, and four palette entries
// holding the colours those numbers show at that moment.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "machine/picture.hpp"
#include "machine/virtual/virtual_machine.hpp"

namespace keyshow {

// Writes frame-0001.png, frame-0002.png, ... into a folder that exists,
// creating each file anew and never through a link. Past frame-9999.png
// the numbers grow longer, and a letter before them keeps the names in
// run order: frame-a10000.png to frame-a99999.png, then frame-b100000.png
// and so on. A frame that cannot be written throws std::runtime_error.
class PngFrames final : public FrameSink {
 public:
  explicit PngFrames(const std::filesystem::path& folder);
  PngFrames(const PngFrames&) = delete;
  PngFrames& operator=(const PngFrames&) = delete;
  ~PngFrames();

  std::string SaveFrame(const Picture& picture) override;

  [[nodiscard]] std::int64_t frames_written() const { return count_; }

 private:
  std::filesystem::path folder_;
  int folder_fd_ = -1;
  int open_error_ = 0;
  std::int64_t count_ = 0;
};

// The name of the n-th frame (from 1).
std::string FrameName(std::int64_t n);
// Whether a file name is one that PngFrames writes, of any run.
bool IsFrameName(const std::string& name);

// Checks, without changing anything, that frames can be written into the
// folder: it exists and holds no frames yet, or it can be made. False
// with a reason when not.
bool CheckFramesFolder(const std::filesystem::path& folder, std::string& why);

// Writes one picture as a PNG file; false with a reason when it cannot.
bool WritePicturePng(const std::filesystem::path& file, const Picture& picture, std::string& why);

// A frame read back: the colour numbers and the palette's RGB entries.
struct FrameImage {
  int width = 0;
  int height = 0;
  int bit_depth = 0;
  std::vector<std::uint8_t> pixels;  // row by row, one colour number each
  std::vector<std::uint32_t> palette;

  [[nodiscard]] std::uint8_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// Reads an indexed-colour PNG; nothing when the file is missing, is not a
// PNG or is not indexed colour.
std::optional<FrameImage> ReadFramePng(const std::filesystem::path& file);

}  // namespace keyshow
