/*
 * Makes and frees the memory behind a picture: an anonymous memory file is given its length,
 * mapped for drawing and handed to the compositor as a buffer object. A failure up to the mapping
 * gives back an empty ShmBuffer, with no descriptor left open.
 */
#include "machines/desktop/shm_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace keyshow {

ShmBuffer MakeShmBuffer(wl_shm* shm, int width, int height) {
  ShmBuffer made;
  if (shm == nullptr || width <= 0 || height <= 0) {
    return made;
  }
  // Four bytes a pixel, multiplied as size_t: 640 x 480 gives 1,228,800.
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  const int fd = memfd_create("keyshow-picture", MFD_CLOEXEC);
  if (fd < 0) {
    return made;
  }
  void* pixels = MAP_FAILED;
  // A new memory file has length zero, and touching pages mapped past its end would raise SIGBUS.
  if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
    pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (pixels == MAP_FAILED) {
    close(fd);
    return made;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
  made.buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the memory: neither the pool nor the file is needed.
  wl_shm_pool_destroy(pool);
  close(fd);
  made.pixels = static_cast<std::uint32_t*>(pixels);
  made.size = size;
  made.width = width;
  made.height = height;
  return made;
}

void FreeShmBuffer(ShmBuffer& buffer) {
  if (buffer.buffer != nullptr) {
    wl_buffer_destroy(buffer.buffer);
  }
  if (buffer.pixels != nullptr) {
    munmap(buffer.pixels, buffer.size);
  }
  buffer = ShmBuffer();
}

}  // namespace keyshow
