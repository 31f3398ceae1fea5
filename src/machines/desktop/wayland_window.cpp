#include "machines/desktop/wayland_window.hpp"

#include <SDL_syswm.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <string_view>

#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "machine/picture_scaling.hpp"
#include "xdg-shell-client-protocol.h"

namespace keyshow {

namespace {

constexpr wl_registry_listener kRegistryListener{
    .global = &WaylandWindow::OnGlobal,
    .global_remove = &WaylandWindow::OnGlobalRemove,
};
constexpr wl_buffer_listener kBufferListener{.release = &WaylandWindow::OnRelease};
constexpr wl_callback_listener kFrameListener{.done = &WaylandWindow::OnFrame};
constexpr zwp_keyboard_shortcuts_inhibitor_v1_listener kInhibitorListener{
    .active = &WaylandWindow::OnInhibitorActive,
    .inactive = &WaylandWindow::OnInhibitorInactive,
};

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
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) {
    return false;
  }
  display_ = info.info.wl.display;
  surface_ = info.info.wl.surface;
  toplevel_ = info.info.wl.xdg_toplevel;
  queue_ = wl_display_create_queue(display_);
  own_display_ = OnQueue(display_, queue_);
  if (queue_ == nullptr || own_display_ == nullptr) {
    Detach();
    return false;
  }
  registry_ = wl_display_get_registry(own_display_);
  wl_registry_add_listener(registry_, &kRegistryListener, this);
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
    FreeBuffer(buffer);
  }
  if (inhibitor_ != nullptr) {
    zwp_keyboard_shortcuts_inhibitor_v1_destroy(inhibitor_);
  }
  if (frame_ != nullptr) {
    wl_callback_destroy(frame_);
  }
  if (inhibit_manager_ != nullptr) {
    zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(inhibit_manager_);
  }
  if (seat_ != nullptr) {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));  // version 1 has no release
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
  if (queue_ != nullptr) {
    wl_event_queue_destroy(queue_);
  }
  display_ = nullptr;
  surface_ = nullptr;
  toplevel_ = nullptr;
  queue_ = nullptr;
  own_display_ = nullptr;
  registry_ = nullptr;
  shm_ = nullptr;
  seat_ = nullptr;
  inhibit_manager_ = nullptr;
  inhibitor_ = nullptr;
  frame_ = nullptr;
  frames_shown_ = 0;
  inhibited_ = false;
}

void WaylandWindow::OnGlobal(void* data, wl_registry* registry, std::uint32_t name,
                             const char* interface, std::uint32_t /*version*/) {
  auto* self = static_cast<WaylandWindow*>(data);
  const std::string_view what(interface);
  if (what == wl_shm_interface.name && self->shm_ == nullptr) {
    self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (what == wl_seat_interface.name && self->seat_ == nullptr) {
    self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (what == zwp_keyboard_shortcuts_inhibit_manager_v1_interface.name &&
             self->inhibit_manager_ == nullptr) {
    self->inhibit_manager_ = static_cast<zwp_keyboard_shortcuts_inhibit_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1));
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

void WaylandWindow::OnInhibitorActive(void* data,
                                      zwp_keyboard_shortcuts_inhibitor_v1* /*inhibitor*/) {
  static_cast<WaylandWindow*>(data)->inhibited_ = true;
}

void WaylandWindow::OnInhibitorInactive(void* data,
                                        zwp_keyboard_shortcuts_inhibitor_v1* /*inhibitor*/) {
  static_cast<WaylandWindow*>(data)->inhibited_ = false;
}

void WaylandWindow::MakeFullScreen() {
  if (toplevel_ == nullptr) {
    return;
  }
  // No output named: the compositor's choice is the output a new window
  // opens on, where the focus is.
  xdg_toplevel_set_fullscreen(toplevel_, nullptr);
  wl_surface_commit(surface_);
  // SDL takes the configure that answers and the window's new size.
  wl_display_roundtrip(display_);
}

bool WaylandWindow::InhibitShortcuts() {
  if (inhibit_manager_ == nullptr || seat_ == nullptr) {
    return false;
  }
  if (inhibitor_ == nullptr) {
    inhibitor_ = zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(inhibit_manager_,
                                                                             surface_, seat_);
    zwp_keyboard_shortcuts_inhibitor_v1_add_listener(inhibitor_, &kInhibitorListener, this);
    wl_display_flush(display_);
  }
  return true;
}

void WaylandWindow::Dispatch() {
  if (display_ != nullptr) {
    wl_display_dispatch_queue_pending(display_, queue_);
  }
}

void WaylandWindow::FreeBuffer(Buffer& buffer) {
  if (buffer.buffer != nullptr) {
    wl_buffer_destroy(buffer.buffer);
  }
  if (buffer.pixels != nullptr) {
    munmap(buffer.pixels, buffer.size);
  }
  buffer = Buffer();
}

WaylandWindow::Buffer* WaylandWindow::FreeBuffer(int width, int height) {
  Dispatch();
  Buffer* found = nullptr;
  for (int attempt = 0; attempt < 2 && found == nullptr; ++attempt) {
    if (attempt == 1) {
      // Every buffer is the compositor's: ask it to hand back what it is
      // done with.
      wl_display_roundtrip_queue(display_, queue_);
    }
    for (Buffer& buffer : buffers_) {
      // Buffers of another size are of no more use once they are back.
      if (!buffer.busy && buffer.buffer != nullptr &&
          (buffer.width != width || buffer.height != height)) {
        FreeBuffer(buffer);
      }
    }
    // One that was drawn before, else an empty place.
    for (Buffer& buffer : buffers_) {
      if (!buffer.busy && buffer.buffer != nullptr) {
        found = &buffer;
        break;
      }
      if (!buffer.busy && found == nullptr) {
        found = &buffer;
      }
    }
  }
  if (found == nullptr || found->buffer != nullptr) {
    return found;
  }
  const int stride = width * 4;
  Buffer buffer;
  buffer.width = width;
  buffer.height = height;
  buffer.size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  const int fd = memfd_create("keyshow-picture", MFD_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  if (ftruncate(fd, static_cast<off_t>(buffer.size)) != 0) {
    close(fd);
    return nullptr;
  }
  buffer.pixels = mmap(nullptr, buffer.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (buffer.pixels == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(buffer.size));
  buffer.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  *found = buffer;
  wl_buffer_add_listener(found->buffer, &kBufferListener, found);
  return found;
}

void WaylandWindow::Present(const Picture& picture, int width, int height) {
  if (display_ == nullptr || width <= 0 || height <= 0) {
    return;
  }
  Buffer* buffer = FreeBuffer(width, height);
  if (buffer == nullptr) {
    return;
  }
  // XRGB8888 is the adapter's 0xRRGGBB as it stands.
  const std::array<std::uint32_t, 4> colours = ShownRgb(picture);
  ScalePicture(picture, colours, PictureArea(width, height), width, height,
               static_cast<std::uint32_t*>(buffer->pixels), width * 4);
  wl_surface_attach(surface_, buffer->buffer, 0, 0);
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= 4) {
    wl_surface_damage_buffer(surface_, 0, 0, width, height);
  } else {
    wl_surface_damage(surface_, 0, 0, width, height);
  }
  if (frames_shown_ < 2 && frame_ == nullptr) {
    // Its answer tells that a picture of the window reached an output.
    frame_ = wl_surface_frame(surface_);
    wl_callback_add_listener(frame_, &kFrameListener, this);
  }
  wl_surface_commit(surface_);
  buffer->busy = true;
  wl_display_flush(display_);
}

}  // namespace keyshow
