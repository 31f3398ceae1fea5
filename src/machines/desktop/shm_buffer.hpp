// A picture buffer in shared memory that the Wayland compositor reads: a
// memory file of 32-bit pixels (XRGB8888, which is the adapter's 0xRRGGBB
// as it stands) mapped here, and the compositor's buffer object over it.
#pragma once

#include <cstddef>
#include <cstdint>

struct wl_buffer;
struct wl_shm;

namespace keyshow {

struct ShmBuffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  std::size_t size = 0;  // bytes
  int width = 0;
  int height = 0;
  [[nodiscard]] int stride() const { return width * 4; }
};

// A new buffer of width x height pixels; none when the memory cannot be had.
ShmBuffer MakeShmBuffer(wl_shm* shm, int width, int height);
// Destroys the buffer and unmaps its pixels; an empty one is let be.
void FreeShmBuffer(ShmBuffer& buffer);

}  // namespace keyshow
