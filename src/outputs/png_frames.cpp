/*
 * Writes screen pictures as four-colour indexed PNG files through libpng, reads indexed PNG files
 * back, and names the frames of a run. CheckFramesFolder judges a folder without creating it;
 * PngFrames needs the folder to exist when it is constructed, and then adds one new file per
 * SaveFrame. libpng reports errors by a jump, so each helper that encodes or decodes arms its own
 * setjmp and turns the jump into false. A failed write removes its file, and a failed read gives
 * no image.
 */
#include "outputs/png_frames.hpp"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "outputs/error_text.hpp"

namespace keyshow {

namespace {

constexpr int kFrameBitDepth = 2;  // four colour numbers
// A longer message is cut to 199 characters and the closing zero.
constexpr std::size_t kMessageSize = 200;

// libpng reports an error by calling this and never getting it back: the
// message is kept and control jumps back to the setjmp of the caller.
// Functions that call libpng hold nothing that needs destroying.
struct PngErrorText {
  // A plain array rather than a std::string, so that nothing is allocated while libpng is failing.
  char text[kMessageSize] = {};
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
  if (error != nullptr) {
    (void)std::snprintf(error->text, kMessageSize, "%s", message);
  }
  png_longjmp(png, 1);
}

// Without a handler of its own, libpng would print its warnings to stderr.
void OnPngWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// Writes the picture to an open file.
bool EncodePicture(std::FILE* file, const Picture& picture, PngErrorText& error) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  if (png == nullptr) {
    (void)std::snprintf(error.text, kMessageSize, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    (void)std::snprintf(error.text, kMessageSize, "out of memory");
    return false;
  }
  // setjmp returns 0 when first called and nonzero when OnPngError jumps back, with the message
  // already in error. Both structures exist by now, so the cleanup below can free them together.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, kScreenWidth, kScreenHeight, kFrameBitDepth, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fixed arrays, not vectors: a jump out of the calls below runs no destructors.
  const std::array<std::uint32_t, 4> rgb = ShownRgb(picture);
  std::array<png_color, 4> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    // The casts keep the low eight bits, so 0x123456 splits into 0x12, 0x34 and 0x56.
    palette[i].red = static_cast<png_byte>(rgb[i] >> 16U);
    palette[i].green = static_cast<png_byte>(rgb[i] >> 8U);
    palette[i].blue = static_cast<png_byte>(rgb[i]);
  }
  png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  png_set_packing(png);  // one colour number a byte in, four a byte out
  for (int y = 0; y < kScreenHeight; ++y) {
    png_write_row(png, &picture.pixels[static_cast<std::size_t>(y) * kScreenWidth]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The state shared by the two decoding steps. They return without freeing it, whether they succeed
// or fail; ReadFramePng destroys both structures at one place.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngErrorText error;
};

// Reads the header of an open file; false unless it is indexed colour.
bool DecodeHeader(std::FILE* file, PngReader& reader, FrameImage& image) {
  reader.png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader.error, OnPngError, OnPngWarning);
  if (reader.png == nullptr) {
    return false;
  }
  reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) {
    return false;
  }
  if (setjmp(png_jmpbuf(reader.png))) {
    return false;
  }
  png_init_io(reader.png, file);
  png_read_info(reader.png, reader.info);
  // Interlaced files are refused because DecodeRows makes a single pass over the rows.
  if (png_get_color_type(reader.png, reader.info) != PNG_COLOR_TYPE_PALETTE ||
      png_get_interlace_type(reader.png, reader.info) != PNG_INTERLACE_NONE) {
    return false;
  }
  image.width = static_cast<int>(png_get_image_width(reader.png, reader.info));
  image.height = static_cast<int>(png_get_image_height(reader.png, reader.info));
  image.bit_depth = png_get_bit_depth(reader.png, reader.info);
  // libpng owns the palette this will point to, so the entries are copied into the image, which
  // outlives the reader.
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(reader.png, reader.info, &palette, &entries) == 0) {
    return false;
  }
  image.palette.resize(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    const png_color& entry = palette[i];
    image.palette[static_cast<std::size_t>(i)] = (static_cast<std::uint32_t>(entry.red) << 16U) |
                                                 (static_cast<std::uint32_t>(entry.green) << 8U) |
                                                 entry.blue;
  }
  png_set_packing(reader.png);  // one colour number a byte
  // Brings the row layout up to date with the packing just asked for, before DecodeRows reads a
  // row.
  png_read_update_info(reader.png, reader.info);
  return true;
}

bool DecodeRows(PngReader& reader, std::uint8_t* pixels, int width, int height) {
  // The jump target set in DecodeHeader died when that function returned, so a new one is needed
  // before libpng is called again.
  if (setjmp(png_jmpbuf(reader.png))) {
    return false;
  }
  for (int y = 0; y < height; ++y) {
    png_read_row(reader.png, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                 nullptr);
  }
  png_read_end(reader.png, nullptr);
  return true;
}

}  // namespace

// Pads to four digits and puts a letter before longer numbers, one letter further for each extra
// digit: 7 gives frame-0007.png, 10000 gives frame-a10000.png and 100000 gives frame-b100000.png.
std::string FrameName(std::int64_t n) {
  std::string digits = std::to_string(n);
  constexpr std::size_t kShortest = 4;
  if (digits.size() < kShortest) {
    digits.insert(0, kShortest - digits.size(), '0');
  } else if (digits.size() > kShortest) {
    // A letter after the digits in every collation: longer numbers sort last.
    digits.insert(digits.begin(), static_cast<char>('a' + (digits.size() - kShortest - 1)));
  }
  return "frame-" + digits + ".png";
}

// Looks only at the two ends of the name, so frame-x.png counts as a frame too.
bool IsFrameName(const std::string& name) {
  return name.starts_with("frame-") && name.ends_with(".png");
}

bool CheckFramesFolder(const std::filesystem::path& folder, std::string& why) {
  std::error_code error;
  // The folder itself, or the nearest folder above it that exists.
  std::filesystem::path existing = folder;
  bool is_new = false;
  // Climbs until something exists. For out/a/b with only out present it stops at out; a bare new
  // name has an empty parent and ends at the current folder.
  while (!std::filesystem::exists(existing, error)) {
    if (error && error != std::errc::no_such_file_or_directory) {
      why = error.message();
      return false;
    }
    is_new = true;
    const std::filesystem::path parent = existing.parent_path();
    existing = parent.empty() || parent == existing ? std::filesystem::path(".") : parent;
  }
  if (!std::filesystem::is_directory(existing, error)) {
    // When the search climbed, the obstacle is not the path the caller gave, so the message names
    // it.
    if (is_new) {
      // Built by appending: GCC 12 at -O3 reports a false -Wrestrict for a
      // literal added in front of a temporary string.
      std::string named(1, '\'');
      named += existing.string();
      named += "' is not a folder";
      why = std::move(named);
    } else {
      why = "not a folder";
    }
    return false;
  }
  // Adding an entry to a folder takes both write and search permission on it.
  if (access(existing.c_str(), W_OK | X_OK) != 0) {
    why = ErrorText(errno);
    return false;
  }
  if (is_new) {
    return true;
  }
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (IsFrameName(entry->path().filename().string())) {
      why = "it already holds frames (" + entry->path().filename().string() +
            "); give an empty or new folder";
      return false;
    }
  }
  // An error ends the loop just as the last entry does; without this check a folder that could not
  // be read would pass as empty.
  if (error) {
    why = error.message();
    return false;
  }
  return true;
}

namespace {

// Writes one picture into a new file in a folder; false with a reason.
bool WriteNewPng(int folder_fd, const std::string& name, const Picture& picture, std::string& why) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): openat's mode
  const int fd =
      openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  // O_EXCL makes an existing name an error, so no earlier file is overwritten, and the removals
  // below can only concern a file created by this call.
  if (fd < 0) {
    why = ErrorText(errno);
    return false;
  }
  // From here the stream owns the descriptor and fclose closes both; only when fdopen fails must
  // fd be closed by hand.
  std::FILE* out = fdopen(fd, "wb");
  if (out == nullptr) {
    why = ErrorText(errno);
    (void)close(fd);
    (void)unlinkat(folder_fd, name.c_str(), 0);
    return false;
  }
  PngErrorText error;
  const bool encoded = EncodePicture(out, picture, error);
  // A full disk may only show when the last buffer goes out.
  const bool flushed = std::fflush(out) == 0;
  // Saved at once, since fclose may change errno.
  const int flush_error = errno;
  const bool closed = std::fclose(out) == 0;
  if (!encoded || !flushed || !closed) {
    // The earliest failure gives the reason, because the later ones may merely follow from it.
    why = !encoded   ? std::string(error.text)
          : !flushed ? std::generic_category().message(flush_error)
                     : ErrorText(errno);
    (void)unlinkat(folder_fd, name.c_str(), 0);
    return false;
  }
  return true;
}

}  // namespace

// Unlike WriteNewPng, this replaces a file that already has the name.
bool WritePicturePng(const std::filesystem::path& file, const Picture& picture, std::string& why) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    why = ErrorText(errno);
    return false;
  }
  PngErrorText error;
  const bool encoded = EncodePicture(out, picture, error);
  // A full disk may only show when the last buffer goes out.
  const bool closed = std::fclose(out) == 0;
  if (!encoded || !closed) {
    why = !encoded ? std::string(error.text) : ErrorText(errno);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return false;
  }
  return true;
}

PngFrames::PngFrames(const std::filesystem::path& folder) : folder_(folder) {
  folder_fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) {
    // A constructor has no reason to return, so the error number waits for the first SaveFrame,
    // which throws with it.
    open_error_ = errno;
  }
}

PngFrames::~PngFrames() {
  if (folder_fd_ >= 0) {
    (void)close(folder_fd_);
  }
}

std::string PngFrames::SaveFrame(const Picture& picture) {
  std::string name = FrameName(count_ + 1);
  std::string why;
  if (folder_fd_ < 0) {
    why = std::generic_category().message(open_error_);
  }
  if (folder_fd_ < 0 || !WriteNewPng(folder_fd_, name, picture, why)) {
    throw std::runtime_error("cannot write the frame '" + (folder_ / name).string() + "': " + why);
  }
  // Counted only after success, so a failed frame does not use up its number.
  ++count_;
  return name;
}

std::optional<FrameImage> ReadFramePng(const std::filesystem::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) {
    return std::nullopt;
  }
  PngReader reader;
  FrameImage image;
  bool read = DecodeHeader(in, reader, image);
  // A frame is small; anything above this is not one of ours.
  constexpr int kLargestSide = 4096;
  // The sides are checked before memory is taken for them: at most 4096 * 4096 = 16777216 bytes,
  // one for each pixel.
  if (read && image.width > 0 && image.height > 0 && image.width <= kLargestSide &&
      image.height <= kLargestSide) {
    image.pixels.resize(static_cast<std::size_t>(image.width) *
                        static_cast<std::size_t>(image.height));
    read = DecodeRows(reader, image.pixels.data(), image.width, image.height);
  } else {
    read = false;
  }
  // Reached on success and failure alike; pointers that DecodeHeader never set are still null,
  // which libpng accepts here.
  png_destroy_read_struct(&reader.png, &reader.info, nullptr);
  (void)std::fclose(in);  // only read from
  if (!read) {
    return std::nullopt;
  }
  return image;
}

}  // namespace keyshow
