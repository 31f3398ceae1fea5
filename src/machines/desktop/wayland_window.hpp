// The picture of the Wayland window that SDL made for `--window` (the full
// screen is the show's own client, WaylandShow): SDL 2.26's Wayland driver
// draws only through OpenGL, so the picture goes to the compositor in plain
// shared-memory buffers of the show's own. All of it on the show's thread,
// on an event queue of its own beside SDL's.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>

#include "machine/picture.hpp"
#include "machines/desktop/shm_buffer.hpp"

struct wl_buffer;
struct wl_callback;
struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_shm;
struct wl_surface;

namespace keyshow {

class WaylandWindow {
 public:
  WaylandWindow() = default;
  WaylandWindow(const WaylandWindow&) = delete;
  WaylandWindow& operator=(const WaylandWindow&) = delete;
  ~WaylandWindow() { Detach(); }

  // Takes hold of the Wayland side of an SDL window; false when it is not
  // a Wayland window or the compositor offers no shared memory.
  bool Attach(SDL_Window* window);
  void Detach();
  [[nodiscard]] bool attached() const { return display_ != nullptr; }

  // Shows the picture in a buffer of the window's size.
  void Present(const Picture& picture, int width, int height);
  // Handles what the compositor sent to the show's own queue.
  void Dispatch();

  // The compositor has shown pictures of the window: it answers the first
  // frame request of a new window at once, even of one it hides, and the
  // next ones only when it shows the window.
  [[nodiscard]] bool on_screen() const { return frames_shown_ >= 2; }
  // A second picture is wanted, to tell whether the window is shown.
  [[nodiscard]] bool WantsPicture() const { return frames_shown_ == 1 && frame_ == nullptr; }

  // The compositor's events.
  static void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
  static void OnGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
  static void OnRelease(void* data, wl_buffer* buffer);
  static void OnFrame(void* data, wl_callback* callback, std::uint32_t time);

 private:
  struct Buffer {
    ShmBuffer shm;
    bool busy = false;
  };

  Buffer* FreeBuffer(int width, int height);

  wl_display* display_ = nullptr;
  wl_surface* surface_ = nullptr;  // SDL's
  wl_event_queue* queue_ = nullptr;
  wl_display* own_display_ = nullptr;  // the display, its requests' events on queue_
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_callback* frame_ = nullptr;
  // Fixed places: the buffers' listeners hold their addresses.
  std::array<Buffer, 3> buffers_{};
  int frames_shown_ = 0;
};

}  // namespace keyshow
