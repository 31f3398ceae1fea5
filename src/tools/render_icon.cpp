// Renders the show's own smiling face as the program's icon, at one size as
// a PNG, or at several in one Windows icon file (each size a PNG in it):
// the face is drawn by the real drawing services on a virtual machine, then
// its lines are thickened to a width that stays visible at the size asked
// for, and it is painted in the show's bright colours on a round head with
// a margin around it, as a small indexed PNG. The picture's pixels are
// taller than wide (320 x 200 shown at 4:3); the icon is measured in the
// display's square units.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "machine/virtual/virtual_machine.hpp"
#include "scenes/face.hpp"
#include "services/services.hpp"

namespace {

// How much taller than wide a picture pixel shows: (320 / 200) / (4 / 3).
constexpr double kPixelAspect = 1.2;
// The head as DrawFace draws it, in display units (x as picture pixels).
constexpr double kHeadX = 160.5;
constexpr double kHeadY = 100.5 * kPixelAspect;
constexpr double kHeadRadius = 100.0;
// The face's colour number in DrawFace, and the show's colours for the icon
// (yellow head, red lines: the design's colours 14 and 4).
constexpr int kFaceColour = 2;
constexpr std::uint32_t kHeadRgb = 0xFFFF55;
constexpr std::uint32_t kLineRgb = 0xAA0000;
// Samples per icon pixel along each side, for smooth edges.
constexpr int kSamples = 8;
// Steps of the indexed icon's palette: from the head's colour to the lines'
// and from clear to opaque. Four of each keep the edges smooth at every
// size, in at most thirteen colours (four bits a pixel).
constexpr int kToneSteps = 4;
constexpr int kAlphaSteps = 4;

struct Field {
  int width = 0;
  int height = 0;
  std::vector<double> distance;  // display units to the nearest line pixel
  [[nodiscard]] double At(double x, double y) const {
    // Bilinear, in picture pixel coordinates (pixel centres at +0.5).
    const double fx = std::clamp(x - 0.5, 0.0, width - 1.001);
    const double fy = std::clamp(y - 0.5, 0.0, height - 1.001);
    const int x0 = static_cast<int>(fx);
    const int y0 = static_cast<int>(fy);
    const double ax = fx - x0;
    const double ay = fy - y0;
    const auto d = [this](int px, int py) {
      return distance[static_cast<std::size_t>(py) * width + px];
    };
    return (d(x0, y0) * (1 - ax) + d(x0 + 1, y0) * ax) * (1 - ay) +
           (d(x0, y0 + 1) * (1 - ax) + d(x0 + 1, y0 + 1) * ax) * ay;
  }
};

// The distance from each picture pixel to the nearest pixel of the face, as
// far as the widest line reaches; farther pixels keep kFar.
Field LineDistances(const keyshow::Picture& picture) {
  constexpr int kReach = 16;  // display units, more than half the widest line
  constexpr double kFar = 1e6;
  Field field{keyshow::kScreenWidth, keyshow::kScreenHeight, {}};
  field.distance.assign(static_cast<std::size_t>(field.width) * field.height, kFar);
  for (int ly = 0; ly < field.height; ++ly) {
    for (int lx = 0; lx < field.width; ++lx) {
      if (picture.At(lx, ly) != kFaceColour) {
        continue;
      }
      for (int y = std::max(ly - kReach, 0); y <= std::min(ly + kReach, field.height - 1); ++y) {
        for (int x = std::max(lx - kReach, 0); x <= std::min(lx + kReach, field.width - 1); ++x) {
          const double d = std::hypot(x - lx, (y - ly) * kPixelAspect);
          double& nearest = field.distance[static_cast<std::size_t>(y) * field.width + x];
          nearest = std::min(nearest, d);
        }
      }
    }
  }
  return field;
}

// An icon pixel: how much of it the head covers, and how much of that the
// face's lines.
struct Coverage {
  double inside = 0;
  double line = 0;
};

// libpng's part of the writing; false when libpng fails (its errors jump
// back to here).
bool WritePng(png_structp png, png_infop info, std::FILE* out, int size, int depth,
              std::vector<png_color>& palette, std::vector<png_byte>& opacity,
              std::vector<png_byte>& indices) {
  if (setjmp(png_jmpbuf(png)) != 0) {
    return false;
  }
  png_init_io(png, out);
  png_set_compression_level(png, 9);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, size, size, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_set_tRNS(png, info, opacity.data(), static_cast<int>(opacity.size()), nullptr);
  png_write_info(png, info);
  png_set_packing(png);
  for (int y = 0; y < size; ++y) {
    png_write_row(png, &indices[static_cast<std::size_t>(y) * size]);
  }
  png_write_end(png, nullptr);
  return true;
}

// The icon as an indexed PNG: the head's colour, the lines' colour and a
// few steps between them and towards transparent, for smooth edges in a
// fraction of the bytes of full colour.
bool WriteIndexedPng(std::FILE* out, int size, const std::vector<Coverage>& coverage) {
  constexpr int tones = kToneSteps;
  constexpr int alphas = kAlphaSteps;
  // Palette entry for each (alpha step, tone step) in use; entry 0 is clear.
  std::vector<int> entry_of(static_cast<std::size_t>(alphas) * tones, -1);
  std::vector<png_color> palette{{0, 0, 0}};
  std::vector<png_byte> opacity{0};
  std::vector<png_byte> indices(static_cast<std::size_t>(size) * size, 0);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const auto alpha = static_cast<int>(std::lround(coverage[i].inside * (alphas - 1)));
    if (alpha == 0) {
      continue;
    }
    const auto tone = static_cast<int>(std::lround(coverage[i].line * (tones - 1)));
    int& entry = entry_of[static_cast<std::size_t>(alpha) * tones + tone];
    if (entry < 0) {
      entry = static_cast<int>(palette.size());
      const double share = static_cast<double>(tone) / (tones - 1);
      png_byte rgb[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned shift = 16U - 8U * static_cast<unsigned>(c);
        const double head = static_cast<double>((kHeadRgb >> shift) & 0xFFU);
        const double ink = static_cast<double>((kLineRgb >> shift) & 0xFFU);
        rgb[c] = static_cast<png_byte>(std::lround(head + (ink - head) * share));
      }
      palette.push_back({rgb[0], rgb[1], rgb[2]});
      opacity.push_back(static_cast<png_byte>(std::lround(255.0 * alpha / (alphas - 1))));
    }
    indices[i] = static_cast<png_byte>(entry);
  }
  const int depth = palette.size() <= 2    ? 1
                    : palette.size() <= 4  ? 2
                    : palette.size() <= 16 ? 4
                                           : 8;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  const bool ok =
      info != nullptr && WritePng(png, info, out, size, depth, palette, opacity, indices);
  png_destroy_write_struct(&png, &info);
  return ok;
}

}  // namespace

// How much of each icon pixel the head and its lines cover, at one size.
std::vector<Coverage> Render(const Field& field, int size) {
  // A margin of a sixteenth each side; lines of at least 1.25 pixels, so
  // that the eyes and the smile still show at 16 x 16.
  const double margin = std::max(1.0, size / 16.0);
  const double line = std::max(1.25, size / 24.0);
  // Display units per icon pixel: the head's outline, with its full width,
  // fills the square inside the margin.
  const double scale = 2 * kHeadRadius / (size - 2 * margin - line);
  const double half_line = line / 2 * scale;

  std::vector<Coverage> coverage(static_cast<std::size_t>(size) * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inside = 0;
      int on_line = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double dx = (x + (sx + 0.5) / kSamples - size / 2.0) * scale;
          const double dy = (y + (sy + 0.5) / kSamples - size / 2.0) * scale;
          if (std::hypot(dx, dy) > kHeadRadius + half_line) {
            continue;
          }
          ++inside;
          const double px = kHeadX + dx;
          const double py = (kHeadY + dy) / kPixelAspect;
          // Within half a line's width of the face's pixels (less the half
          // pixel that a pixel's centre lies inside it).
          if (field.At(px, py) <= std::max(half_line - 0.5, 0.5)) {
            ++on_line;
          }
        }
      }
      Coverage& pixel = coverage[static_cast<std::size_t>(y) * size + x];
      pixel.inside = static_cast<double>(inside) / (kSamples * kSamples);
      pixel.line = inside == 0 ? 0.0 : static_cast<double>(on_line) / inside;
    }
  }
  return coverage;
}

// The icon at one size as a PNG file's bytes; empty when it fails.
std::vector<unsigned char> PngBytes(const Field& field, int size) {
  std::vector<unsigned char> bytes;
  std::FILE* out = std::tmpfile();
  if (out == nullptr) {
    return bytes;
  }
  if (WriteIndexedPng(out, size, Render(field, size)) && std::fflush(out) == 0) {
    const long length = std::ftell(out);
    bytes.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    std::rewind(out);
    if (std::fread(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
      bytes.clear();
    }
  }
  (void)std::fclose(out);
  return bytes;
}

void PutLittleEndian(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<unsigned char>((value >> (8U * static_cast<unsigned>(i))) & 0xFFU));
  }
}

// A Windows icon file holding the icon at each size, each as a PNG (as
// Windows Vista and later read them).
std::vector<unsigned char> IcoBytes(const Field& field, const std::vector<int>& sizes) {
  std::vector<std::vector<unsigned char>> images;
  for (const int size : sizes) {
    images.push_back(PngBytes(field, size));
    if (images.back().empty()) {
      return {};
    }
  }
  std::vector<unsigned char> out;
  PutLittleEndian(out, 0, 2);  // reserved
  PutLittleEndian(out, 1, 2);  // an icon
  PutLittleEndian(out, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto side = static_cast<std::uint32_t>(sizes[i] >= 256 ? 0 : sizes[i]);  // 0: 256
    PutLittleEndian(out, side, 1);
    PutLittleEndian(out, side, 1);
    PutLittleEndian(out, 0, 1);  // no palette of its own
    PutLittleEndian(out, 0, 1);
    PutLittleEndian(out, 1, 2);   // planes
    PutLittleEndian(out, 32, 2);  // bits a pixel, as shown
    PutLittleEndian(out, static_cast<std::uint32_t>(images[i].size()), 4);
    PutLittleEndian(out, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::vector<unsigned char>& image : images) {
    out.insert(out.end(), image.begin(), image.end());
  }
  return out;
}

bool WriteFile(const std::string& file, const std::vector<unsigned char>& bytes) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written && !bytes.empty();
}

int main(int argc, char** argv) {
  // keyshow_render_icon SIZE FILE.png, or --ico FILE.ico SIZE...
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool ico = !args.empty() && args[0] == "--ico";
  std::vector<int> sizes;
  if (ico) {
    for (std::size_t i = 2; i < args.size(); ++i) {
      sizes.push_back(std::atoi(args[i].c_str()));
    }
  } else if (args.size() == 2) {
    sizes.push_back(std::atoi(args[0].c_str()));
  }
  const int largest = ico ? 256 : 1024;
  if (sizes.empty() || std::any_of(sizes.begin(), sizes.end(),
                                   [&](int size) { return size < 16 || size > largest; })) {
    std::cerr << "usage: keyshow_render_icon SIZE FILE.png   (SIZE 16 to 1024)\n"
                 "       keyshow_render_icon --ico FILE.ico SIZE...   (each 16 to 256)\n";
    return 2;
  }
  keyshow::VirtualMachine machine(keyshow::VirtualOptions{});
  keyshow::Services services(machine);
  keyshow::DrawFace(services, kFaceColour);
  const Field field = LineDistances(services.screen.picture());
  const std::string& file = args[1];
  const std::vector<unsigned char> bytes = ico ? IcoBytes(field, sizes) : PngBytes(field, sizes[0]);
  if (!WriteFile(file, bytes)) {
    std::cerr << "keyshow_render_icon: cannot write " << file << '\n';
    return 1;
  }
  return 0;
}
