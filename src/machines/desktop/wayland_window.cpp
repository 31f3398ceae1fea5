/*
 * Puts pictures on the Wayland surface of an SDL window through at most three shared-memory
 * buffers. Attach borrows SDL's display and surface and binds wl_shm on a private event queue;
 * Present then takes a place from FreeBuffer, scales the picture into it and commits it. The
 * buffer stays busy until OnRelease, which runs when the private queue is dispatched. Frame
 * answers instead arrive on SDL's queue, as the surface is used unwrapped, and OnFrame counts
 * them. Detach has to come before SDL destroys the window.
 */
#include "machines/desktop/wayland_window.hpp"

#include <SDL_syswm.h>
#include <wayland-client.h>

#include <string_view>

#include "machine/picture_scaling.hpp"

namespace keyshow {

namespace {

// libwayland keeps a listener's address, not a copy, so these tables must outlive the objects they
// serve.
constexpr wl_registry_listener kRegistryListener{
    .global = &WaylandWindow::OnGlobal,
    .global_remove = &WaylandWindow::OnGlobalRemove,
};
constexpr wl_buffer_listener kBufferListener{.release = &WaylandWindow::OnRelease};
constexpr wl_callback_listener kFrameListener{.done = &WaylandWindow::OnFrame};

// Objects made through the wrapper start on `queue`, and so do theirs in turn; setting the queue
// on the proxy itself would take SDL's events away from it.
template <typename T>
T* OnQueue(T* proxy, wl_event_queue* queue) {
  auto* wrapper = static_cast<T*>(wl_proxy_create_wrapper(proxy));
  if (wrapper != nullptr) {
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  }
  return wrapper;
}

}  // namespace

bool WaylandWindow::Attach(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL reads this version to know the layout of `info`, so it is set before the call.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) {
    return false;
  }
  display_ = info.info.wl.display;
  surface_ = info.info.wl.surface;
  queue_ = wl_display_create_queue(display_);
  own_display_ = OnQueue(display_, queue_);
  if (queue_ == nullptr || own_display_ == nullptr) {
    Detach();
    return false;
  }
  registry_ = wl_display_get_registry(own_display_);
  wl_registry_add_listener(registry_, &kRegistryListener, this);
  // OnGlobal runs within this round trip, so a wl_shm on offer is bound when it returns.
  wl_display_roundtrip_queue(display_, queue_);
  if (shm_ == nullptr) {
    Detach();
    return false;
  }
  return true;
}

void WaylandWindow::Detach() {
  if (display_ == nullptr) {
    return;
  }
  for (Buffer& buffer : buffers_) {
    FreeShmBuffer(buffer.shm);
    buffer.busy = false;
  }
  if (frame_ != nullptr) {
    wl_callback_destroy(frame_);
  }
  if (shm_ != nullptr) {
    wl_shm_destroy(shm_);
  }
  if (registry_ != nullptr) {
    wl_registry_destroy(registry_);
  }
  if (own_display_ != nullptr) {
    wl_proxy_wrapper_destroy(own_display_);
  }
  // The buffer is no longer the surface's: SDL destroys the surface next.
  wl_display_flush(display_);
  // Last, since the objects destroyed above were still assigned to it.
  if (queue_ != nullptr) {
    wl_event_queue_destroy(queue_);
  }
  display_ = nullptr;
  surface_ = nullptr;
  queue_ = nullptr;
  own_display_ = nullptr;
  registry_ = nullptr;
  shm_ = nullptr;
  frame_ = nullptr;
  frames_shown_ = 0;
}

void WaylandWindow::OnGlobal(void* data, wl_registry* registry, std::uint32_t name,
                             const char* interface, std::uint32_t /*version*/) {
  auto* self = static_cast<WaylandWindow*>(data);
  const std::string_view what(interface);
  if (what == wl_shm_interface.name && self->shm_ == nullptr) {
    self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  }
}

void WaylandWindow::OnGlobalRemove(void* /*data*/, wl_registry* /*registry*/,
                                   std::uint32_t /*name*/) {}

void WaylandWindow::OnRelease(void* data, wl_buffer* /*buffer*/) {
  static_cast<Buffer*>(data)->busy = false;
}

void WaylandWindow::OnFrame(void* data, wl_callback* callback, std::uint32_t /*time*/) {
  auto* self = static_cast<WaylandWindow*>(data);
  wl_callback_destroy(callback);
  self->frame_ = nullptr;
  ++self->frames_shown_;
  // Dispatched by SDL in its wait for events, which only an event of its
  // own ends: the show's thread wakes to look.
  SDL_Event event{};
  event.type = SDL_USEREVENT;
  SDL_PushEvent(&event);
}

void WaylandWindow::Dispatch() {
  if (display_ != nullptr) {
    // Handles only events already read from the socket, and never blocks.
    wl_display_dispatch_queue_pending(display_, queue_);
  }
}

WaylandWindow::Buffer* WaylandWindow::FreeBuffer(int width, int height) {
  Dispatch();
  Buffer* found = nullptr;
  // The first attempt does not wait; the second follows a round trip.
  for (int attempt = 0; attempt < 2 && found == nullptr; ++attempt) {
    if (attempt == 1) {
      // Every buffer is the compositor's: ask it to hand back what it is
      // done with.
      wl_display_roundtrip_queue(display_, queue_);
    }
    for (Buffer& buffer : buffers_) {
      // Buffers of another size are of no more use once they are back.
      if (!buffer.busy && buffer.shm.buffer != nullptr &&
          (buffer.shm.width != width || buffer.shm.height != height)) {
        FreeShmBuffer(buffer.shm);
      }
    }
    // One that was drawn before, else an empty place.
    for (Buffer& buffer : buffers_) {
      if (!buffer.busy && buffer.shm.buffer != nullptr) {
        found = &buffer;
        break;
      }
      // An empty place is only remembered while the search goes on: with place 0 empty and place 1
      // idle at the right size, place 1 wins.
      if (!buffer.busy && found == nullptr) {
        found = &buffer;
      }
    }
  }
  // Either all are busy, or the buffer is reused with its listener already set.
  if (found == nullptr || found->shm.buffer != nullptr) {
    return found;
  }
  found->shm = MakeShmBuffer(shm_, width, height);
  if (found->shm.buffer == nullptr) {
    return nullptr;
  }
  wl_buffer_add_listener(found->shm.buffer, &kBufferListener, found);
  return found;
}

void WaylandWindow::Present(const Picture& picture, int width, int height) {
  if (display_ == nullptr || width <= 0 || height <= 0) {
    return;
  }
  Buffer* buffer = FreeBuffer(width, height);
  // The picture is dropped here, so it shows only if Present is called again.
  if (buffer == nullptr) {
    return;
  }
  // XRGB8888 is the adapter's 0xRRGGBB as it stands.
  const std::array<std::uint32_t, 4> colours = ShownRgb(picture);
  ScalePicture(picture, colours, PictureArea(width, height), width, height, buffer->shm.pixels,
               buffer->shm.stride());
  wl_surface_attach(surface_, buffer->shm.buffer, 0, 0);
  // wl_surface has damage_buffer only from version 4.
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= 4) {
    wl_surface_damage_buffer(surface_, 0, 0, width, height);
  } else {
    wl_surface_damage(surface_, 0, 0, width, height);
  }
  // The request must precede the commit it belongs to. Counts 0 and 1 each ask once; at 2 the
  // asking ends.
  if (frames_shown_ < 2 && frame_ == nullptr) {
    // Its answer tells that a picture of the window reached an output.
    frame_ = wl_surface_frame(surface_);
    wl_callback_add_listener(frame_, &kFrameListener, this);
  }
  wl_surface_commit(surface_);
  // From the commit on the compositor may read the pixels, so nothing may draw there until its
  // release.
  buffer->busy = true;
  wl_display_flush(display_);
}

}  // namespace keyshow
