// Renders the show's own smiling face as the program's icon: the face is
// drawn by the real drawing services on a virtual machine, cut out around
// the head and scaled to a square with the display's 4:3 pixel shape.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "machine/virtual/virtual_machine.hpp"
#include "scenes/face.hpp"
#include "services/services.hpp"

namespace {

constexpr int kDefaultSize = 256;
// The head spans x 60 to 260 and y 17 to 183; on the 4:3 display those
// 201 x 167 pixels show as a square.
constexpr int kLeft = 59;
constexpr int kTop = 16;
constexpr int kWidth = 203;
constexpr int kHeight = 169;

bool WriteRgbaPng(const std::string& file, const std::vector<png_byte>& rgba, int size) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  bool ok = false;
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, out);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) {
      png_write_row(png, &rgba[static_cast<std::size_t>(y) * size * 4]);
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  // An optional size in pixels, for the web page's icons.
  const int size = argc == 3 ? std::atoi(argv[2]) : kDefaultSize;
  if ((argc != 2 && argc != 3) || size < 16 || size > 4096) {
    std::cerr << "usage: keyshow_render_icon FILE.png [SIZE]\n";
    return 2;
  }
  keyshow::VirtualMachine machine(keyshow::VirtualOptions{});
  keyshow::Services services(machine);
  keyshow::DrawFace(services, 2);
  const keyshow::Picture& picture = services.screen.picture();
  const auto rgb = keyshow::ShownRgb(picture);

  // Nearest-neighbour scaling keeps the crisp pixel edges; outside the head
  // the icon is transparent.
  std::vector<png_byte> rgba(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int px = kLeft + x * kWidth / size;
      const int py = kTop + y * kHeight / size;
      const double dx = (x + 0.5) / size - 0.5;
      const double dy = (y + 0.5) / size - 0.5;
      const bool inside = dx * dx + dy * dy <= 0.2525;  // the outline stays whole
      const std::uint32_t colour = rgb[picture.At(px, py)];
      png_byte* pixel = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      pixel[0] = static_cast<png_byte>(colour >> 16U);
      pixel[1] = static_cast<png_byte>(colour >> 8U);
      pixel[2] = static_cast<png_byte>(colour);
      pixel[3] = inside ? 255 : 0;
    }
  }
  if (!WriteRgbaPng(argv[1], rgba, size)) {
    std::cerr << "keyshow_render_icon: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
