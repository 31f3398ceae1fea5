/*
 * Opens full-screen windows on a Wayland compositor, one per output, draws the picture into them
 * and hands keyboard, pointer and touch events to the input rules. Open connects, binds the
 * globals and lets MatchWindows pair outputs with windows; after that Wait reads the socket and
 * runs the Listeners callbacks. Those callbacks record state, and where a window must be drawn
 * again they mark it stale and ask for a redraw through events_. Present answers by filling
 * shared-memory buffers and committing them, and a buffer may be written again once its release
 * event has come. Close takes everything down in reverse order of dependence and leaves the object
 * ready for another Open.
 */
#include "machines/desktop/wayland_show.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string_view>

#include "fractional-scale-v1-client-protocol.h"
#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "machine/picture_scaling.hpp"
#include "pointer-constraints-unstable-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace keyshow {

namespace {

// A window that no output sizes (the compositor leaves it to the show).
constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 720;
// The side of the border's buffer, in pixels; its middle is stretched.
constexpr int kBorderSide = 4;
// Buffers of one size the compositor may hold at once before a window
// waits for one to come back.
constexpr int kBuffersPerSize = 3;

// The cast is unchecked, so T must be the type that `interface` describes. The version may not
// exceed what the registry announced, or the compositor ends the connection with a protocol error;
// callers pass 1 or the lower of the announced version and their own cap.
template <typename T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
        std::uint32_t version) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, version));
}

}  // namespace

// Its address is the listeners' data pointer and windows point at it, so it lives behind a
// unique_ptr and must not move. Events fill it in pieces; it counts for MatchWindows once `ready`
// is set by the first done event.
struct WaylandShow::Output {
  WaylandShow* show = nullptr;
  std::uint32_t name = 0;
  std::uint32_t version = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg_output = nullptr;
  int mode_width = 0;
  int mode_height = 0;
  int refresh_mhz = 0;
  int transform = WL_OUTPUT_TRANSFORM_NORMAL;
  int scale = 1;
  int logical_width = 0;  // from xdg-output, where the compositor offers it
  int logical_height = 0;
  bool ready = false;  // its description is complete

  // The output's own pixels, in the orientation its windows have.
  [[nodiscard]] bool Turned() const { return (transform & 1) != 0; }
  // The odd wl_output transforms are the quarter turns, with or without a flip, and these swap the
  // sides: a 1920x1080 mode with transform 1 gives windows 1080 device pixels wide and 1920 high.
  [[nodiscard]] int DeviceWidth() const { return Turned() ? mode_height : mode_width; }
  [[nodiscard]] int DeviceHeight() const { return Turned() ? mode_width : mode_height; }
};

// Present sets `busy` when it commits the buffer and Release clears it; in between its pixels must
// not be written. `version` lets several windows of one size share a single drawing of the same
// picture.
struct WaylandShow::Buffer {
  WaylandShow* show = nullptr;
  ShmBuffer shm;
  bool busy = false;          // the compositor holds it
  std::uint64_t version = 0;  // the picture drawn in it
};

// One small buffer per colour, shared by the windows that need it. It gets no release listener and
// its `busy` flag is not used, because its pixels are written once, before it is first attached.
struct WaylandShow::Border {
  std::uint32_t colour = 0;
  Buffer buffer;
};

// Owned by windows_ and named by raw pointer in its listeners, in keyboard_window_,
// pointer_window_ and confined_window_, so DestroyWindow must clear those before the memory goes.
struct WaylandShow::Window {
  WaylandShow* show = nullptr;
  Output* output = nullptr;       // the output it is full screen on, if any
  Output* entered = nullptr;      // the output the compositor says it is on
  wl_surface* surface = nullptr;  // the window's, in the background colour
  xdg_surface* xdg = nullptr;
  xdg_toplevel* toplevel = nullptr;
  // This, `picture`, `subsurface` and `picture_viewport` are made together or not at all, so a
  // test of one of them stands for the four.
  wp_viewport* viewport = nullptr;
  // The 4:3 picture above it, in a surface of its own: the border needs no
  // pixels of its own but one.
  wl_surface* picture = nullptr;
  wl_subsurface* subsurface = nullptr;
  wp_viewport* picture_viewport = nullptr;
  wp_fractional_scale_v1* fractional_scale = nullptr;
  std::uint32_t preferred_scale = 0;  // in 120ths, where the compositor tells it
  zwp_keyboard_shortcuts_inhibitor_v1* inhibitor = nullptr;
  wl_callback* frame = nullptr;
  // Counts answered frame callbacks. Present asks for another only while this is below 2, so it
  // stops at 2, which is what OnScreen waits for.
  int frames_shown = 0;
  bool inhibited = false;
  bool configured = false;
  // Zero when the compositor leaves the size to the show; Present then falls back to the output's
  // logical size or the default one.
  int width = 0;  // logical, as the last configure gave it
  int height = 0;
  int next_width = 0;  // the configure under way
  int next_height = 0;
  bool stale = true;  // must be drawn again
  std::uint64_t shown_version = 0;
  // BufferFor reads these from every window to tell which buffer sizes are still in use, so they
  // hold what was last committed, not what is wanted next.
  int buffer_width = 0;  // the size of the picture's buffer it shows
  int buffer_height = 0;
  int buffer_scale = 1;
  std::uint32_t border = 0;  // the colour of the border it shows
  bool has_border = false;
  int border_width = 0;  // and its size, in logical units
  int border_height = 0;

  // What the compositor reports wins over what was asked for, since it may put a window on another
  // output than the one named in the full-screen request.
  [[nodiscard]] Output* On() const { return entered != nullptr ? entered : output; }
};

// The compositor's events, each handed to its object.
struct Listeners {
  using Output = WaylandShow::Output;
  using Window = WaylandShow::Window;
  using Buffer = WaylandShow::Buffer;

  // Runs once for each global, at the start and whenever one appears later. The null checks keep
  // the first of each kind and pass over a second one; outputs are the exception, as there may be
  // many.
  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto& show = *static_cast<WaylandShow*>(data);
    const std::string_view what(interface);
    if (what == wl_compositor_interface.name && show.compositor_ == nullptr) {
      // Buffer scale came with version 3 of the surface and damage in buffer pixels with version
      // 4. The bound version is kept because Present and Damage choose their requests by it.
      show.compositor_version_ = std::min<std::uint32_t>(version, 4);
      show.compositor_ =
          Bind<wl_compositor>(registry, name, wl_compositor_interface, show.compositor_version_);
    } else if (what == wl_subcompositor_interface.name && show.subcompositor_ == nullptr) {
      show.subcompositor_ = Bind<wl_subcompositor>(registry, name, wl_subcompositor_interface, 1);
    } else if (what == wl_shm_interface.name && show.shm_ == nullptr) {
      show.shm_ = Bind<wl_shm>(registry, name, wl_shm_interface, 1);
    } else if (what == xdg_wm_base_interface.name && show.wm_base_ == nullptr) {
      show.wm_base_ = Bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, 1);
      xdg_wm_base_add_listener(show.wm_base_, &kWmBase, &show);
    } else if (what == wl_seat_interface.name && show.seat_ == nullptr) {
      // The cap matches the listener tables: a seat's devices inherit its version, and a newer
      // pointer would send events for which kPointer has no handler. libwayland aborts the program
      // on an event whose handler is null.
      show.seat_ =
          Bind<wl_seat>(registry, name, wl_seat_interface, std::min<std::uint32_t>(version, 5));
      wl_seat_add_listener(show.seat_, &kSeat, &show);
    } else if (what == wl_output_interface.name) {
      // Version 3 is the first with a release request; version 4 would add name and description
      // events that kOutput does not handle.
      show.AddOutput(name, std::min<std::uint32_t>(version, 3));
    } else if (what == wp_viewporter_interface.name && show.viewporter_ == nullptr) {
      show.viewporter_ = Bind<wp_viewporter>(registry, name, wp_viewporter_interface, 1);
    } else if (what == wp_fractional_scale_manager_v1_interface.name &&
               show.fractional_scales_ == nullptr) {
      show.fractional_scales_ = Bind<wp_fractional_scale_manager_v1>(
          registry, name, wp_fractional_scale_manager_v1_interface, 1);
    } else if (what == zxdg_output_manager_v1_interface.name && show.output_manager_ == nullptr) {
      show.output_manager_ = Bind<zxdg_output_manager_v1>(
          registry, name, zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 2));
      // The manager may be announced after some outputs. Those are caught up here, later ones in
      // AddOutput, and WatchLogicalSize does nothing where the manager is absent or the output is
      // already watched.
      for (const auto& output : show.outputs_) {
        WatchLogicalSize(*output);
      }
    } else if (what == zwp_keyboard_shortcuts_inhibit_manager_v1_interface.name &&
               show.inhibit_manager_ == nullptr) {
      show.inhibit_manager_ = Bind<zwp_keyboard_shortcuts_inhibit_manager_v1>(
          registry, name, zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1);
    } else if (what == zwp_pointer_constraints_v1_interface.name && show.constraints_ == nullptr) {
      show.constraints_ =
          Bind<zwp_pointer_constraints_v1>(registry, name, zwp_pointer_constraints_v1_interface, 1);
    }
  }
  // The name may belong to a global of another kind; RemoveOutput finds no output by it then and
  // returns.
  static void GlobalRemove(void* data, wl_registry* /*registry*/, std::uint32_t name) {
    static_cast<WaylandShow*>(data)->RemoveOutput(name);
  }
  static void WatchLogicalSize(Output& output) {
    if (output.show->output_manager_ != nullptr && output.xdg_output == nullptr) {
      output.xdg_output =
          zxdg_output_manager_v1_get_xdg_output(output.show->output_manager_, output.output);
      zxdg_output_v1_add_listener(output.xdg_output, &kXdgOutput, &output);
    }
  }

  // A compositor may treat a client that leaves pings unanswered as hung, so the program must keep
  // calling Wait even when it has nothing to draw.
  static void Ping(void* /*data*/, xdg_wm_base* base, std::uint32_t serial) {
    xdg_wm_base_pong(base, serial);
  }

  // --- outputs ---
  static void Geometry(void* data, wl_output* /*output*/, std::int32_t /*x*/, std::int32_t /*y*/,
                       std::int32_t /*mm_width*/, std::int32_t /*mm_height*/,
                       std::int32_t /*subpixel*/, const char* /*make*/, const char* /*model*/,
                       std::int32_t transform) {
    static_cast<Output*>(data)->transform = transform;
  }
  static void Mode(void* data, wl_output* /*output*/, std::uint32_t flags, std::int32_t width,
                   std::int32_t height, std::int32_t refresh) {
    // An output may list several modes, and the others must not overwrite the one in use.
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
      auto& output = *static_cast<Output*>(data);
      output.mode_width = width;
      output.mode_height = height;
      output.refresh_mhz = refresh;
    }
  }
  // Done closes a batch of geometry, mode and scale events, so the fields are acted on together
  // here and not one by one in the handlers above.
  static void OutputDone(void* data, wl_output* /*output*/) {
    auto& output = *static_cast<Output*>(data);
    output.show->OutputChanged(output);
  }
  static void Scale(void* data, wl_output* /*output*/, std::int32_t factor) {
    static_cast<Output*>(data)->scale = std::max(factor, 1);
  }
  static void LogicalPosition(void* /*data*/, zxdg_output_v1* /*output*/, std::int32_t /*x*/,
                              std::int32_t /*y*/) {}
  static void LogicalSize(void* data, zxdg_output_v1* /*output*/, std::int32_t width,
                          std::int32_t height) {
    auto& output = *static_cast<Output*>(data);
    output.logical_width = width;
    output.logical_height = height;
  }
  // Nothing happens before the output's own first done: OutputChanged would mark it ready while
  // its mode might still be unknown.
  static void XdgOutputDone(void* data, zxdg_output_v1* /*output*/) {
    auto& output = *static_cast<Output*>(data);
    // Older compositors end a change of the logical size here rather than
    // with the output's own done.
    if (output.ready) {
      output.show->OutputChanged(output);
    }
  }
  static void Name(void* /*data*/, zxdg_output_v1* /*output*/, const char* /*name*/) {}
  static void Description(void* /*data*/, zxdg_output_v1* /*output*/, const char* /*description*/) {
  }

  // --- windows ---
  static void Enter(void* data, wl_surface* /*surface*/, wl_output* output) {
    auto& window = *static_cast<Window*>(data);
    for (const auto& known : window.show->outputs_) {
      // A repeated enter for the same output changes nothing and costs no redraw. A new output can
      // have another scale, which changes the size of the buffer.
      if (known->output == output && window.entered != known.get()) {
        window.entered = known.get();
        window.show->Restale(window);
      }
    }
  }
  static void Leave(void* data, wl_surface* /*surface*/, wl_output* output) {
    auto& window = *static_cast<Window*>(data);
    // When a window moves, the enter for the new output may come before the leave for the old one.
    // `entered` then already names the new output and must stay.
    if (window.entered != nullptr && window.entered->output == output) {
      window.entered = nullptr;
      window.show->Restale(window);
    }
  }
  static void ToplevelConfigure(void* data, xdg_toplevel* /*toplevel*/, std::int32_t width,
                                std::int32_t height, wl_array* /*states*/) {
    auto& window = *static_cast<Window*>(data);
    // The size is only noted here; it takes effect in SurfaceConfigure, whose event ends the
    // sequence. Applying it at once could draw a size that has not been acknowledged yet.
    window.next_width = width;
    window.next_height = height;
  }
  static void Close(void* data, xdg_toplevel* /*toplevel*/) {
    static_cast<Window*>(data)->show->events_.OnCloseAsked();
  }
  // The acknowledgement must come before the commit that answers the configure, so it is sent
  // first and the drawing is left to a later Present.
  static void SurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto& window = *static_cast<Window*>(data);
    xdg_surface_ack_configure(surface, serial);
    const bool first = !window.configured;
    // Set before Restale, which asks for a redraw only for configured windows. `first` is tested
    // besides the size because a first configure of 0x0 equals the initial fields and would
    // otherwise start no drawing.
    window.configured = true;
    if (first || window.next_width != window.width || window.next_height != window.height) {
      window.width = window.next_width;
      window.height = window.next_height;
      window.show->Restale(window);
    }
    // KeepPointerInside passes over a window that is not configured, so this is the first moment
    // at which a lone window can hold the pointer.
    if (first) {
      window.show->events_.OnShown();
      window.show->KeepPointerInside();
    }
  }
  // The scale comes in 120ths, so 180 means 1.5. ScaleOf prefers it to anything worked out from
  // the output.
  static void PreferredScale(void* data, wp_fractional_scale_v1* /*scale*/, std::uint32_t scale) {
    auto& window = *static_cast<Window*>(data);
    if (window.preferred_scale != scale) {
      window.preferred_scale = scale;
      window.show->Restale(window);
    }
  }
  static void FrameDone(void* data, wl_callback* callback, std::uint32_t /*time*/) {
    auto& window = *static_cast<Window*>(data);
    // A frame callback answers once. Its proxy is destroyed and the field cleared, so that Present
    // may ask for the second one and DestroyWindow does not destroy this one again.
    wl_callback_destroy(callback);
    window.frame = nullptr;
    ++window.frames_shown;
  }
  static void Release(void* data, wl_buffer* /*buffer*/) {
    auto& buffer = *static_cast<Buffer*>(data);
    buffer.busy = false;
    // A window that found every buffer busy is drawn now.
    for (const auto& window : buffer.show->windows_) {
      if (window->stale && window->configured) {
        // One request is enough however many windows wait, since Present goes through them all;
        // hence the break.
        buffer.show->events_.OnRedraw();
        break;
      }
    }
  }
  static void InhibitorActive(void* data, zwp_keyboard_shortcuts_inhibitor_v1* /*inhibitor*/) {
    static_cast<Window*>(data)->inhibited = true;
  }
  static void InhibitorInactive(void* data, zwp_keyboard_shortcuts_inhibitor_v1* /*inhibitor*/) {
    static_cast<Window*>(data)->inhibited = false;
  }

  // --- the seat ---
  static void Capabilities(void* data, wl_seat* /*seat*/, std::uint32_t capabilities) {
    static_cast<WaylandShow*>(data)->SeatCapabilities(capabilities);
  }
  static void SeatName(void* /*data*/, wl_seat* /*seat*/, const char* /*name*/) {}

  static void Keymap(void* data, wl_keyboard* /*keyboard*/, std::uint32_t format, std::int32_t fd,
                     std::uint32_t size) {
    auto& show = *static_cast<WaylandShow*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
      // Private: the compositor may share one read-only keymap among
      // clients.
      void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (text != MAP_FAILED) {
        // The view points into the mapping and is dead after the munmap, so SetKeymap has to
        // finish with the text before it returns.
        show.input_.SetKeymap(std::string_view(static_cast<const char*>(text), size));
        munmap(text, size);
      }
    }
    // The descriptor belongs to the client from the moment the event arrives, so it is closed for
    // an unknown format and a failed mapping too; otherwise each keymap event would leak one.
    close(fd);
  }
  static void KeyboardEnter(void* data, wl_keyboard* /*keyboard*/, std::uint32_t /*serial*/,
                            wl_surface* surface, wl_array* keys) {
    auto& show = *static_cast<WaylandShow*>(data);
    show.keyboard_window_ = show.WindowOf(surface);
    // The array's size is in bytes: 8 bytes are two keys. The span is valid during this event
    // only, as libwayland owns the array.
    const std::span<const std::uint32_t> down(static_cast<const std::uint32_t*>(keys->data),
                                              keys->size / sizeof(std::uint32_t));
    show.input_.OnKeyboardEnter(down);
    show.events_.OnKeyboardFocus(true);
  }
  static void KeyboardLeave(void* data, wl_keyboard* /*keyboard*/, std::uint32_t /*serial*/,
                            wl_surface* /*surface*/) {
    auto& show = *static_cast<WaylandShow*>(data);
    // With no keyboard window ShortcutsInhibited answers false, whatever the window's inhibitor
    // last reported.
    show.keyboard_window_ = nullptr;
    show.input_.OnKeyboardLeave();
    show.events_.OnKeyboardFocus(false);
  }
  static void Key(void* data, wl_keyboard* /*keyboard*/, std::uint32_t /*serial*/,
                  std::uint32_t /*time*/, std::uint32_t key, std::uint32_t state) {
    auto& show = *static_cast<WaylandShow*>(data);
    // The time comes from Now() and not from the event, whose milliseconds count from an
    // unspecified base and could not be compared with the show's own clock.
    show.events_.OnInput(
        show.input_.OnKey(key, state == WL_KEYBOARD_KEY_STATE_PRESSED, show.Now()));
  }
  static void Modifiers(void* data, wl_keyboard* /*keyboard*/, std::uint32_t /*serial*/,
                        std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                        std::uint32_t group) {
    static_cast<WaylandShow*>(data)->input_.OnModifiers(depressed, latched, locked, group);
  }
  static void RepeatInfo(void* /*data*/, wl_keyboard* /*keyboard*/, std::int32_t /*rate*/,
                         std::int32_t /*delay*/) {}

  static void PointerEnter(void* data, wl_pointer* pointer, std::uint32_t serial,
                           wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
    auto& show = *static_cast<WaylandShow*>(data);
    // The request needs the serial of this very enter event, and the cursor is undefined on each
    // enter, so it must be hidden anew every time.
    wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);  // no cursor over the show
    show.pointer_window_ = show.WindowOf(surface);
    // The enter carries a position and no motion event follows until the pointer moves, so it is
    // passed on as a motion. pointer_window_ has to be set before, as Motion takes the window from
    // it.
    Motion(data, pointer, 0, x, y);
  }
  static void PointerLeave(void* data, wl_pointer* /*pointer*/, std::uint32_t /*serial*/,
                           wl_surface* /*surface*/) {
    auto& show = *static_cast<WaylandShow*>(data);
    show.pointer_window_ = nullptr;
    show.input_.OnPointerLeave();
  }
  static void Motion(void* data, wl_pointer* /*pointer*/, std::uint32_t /*time*/, wl_fixed_t x,
                     wl_fixed_t y) {
    auto& show = *static_cast<WaylandShow*>(data);
    if (const Window* window = show.pointer_window_; window != nullptr) {
      // Wayland's fixed-point numbers have 8 fractional bits, so a raw 2560 is 10.0. The position
      // and the window's size are both in logical units, which lets the rules relate the two
      // without knowing the scale.
      show.input_.OnPointerMotion(wl_fixed_to_double(x), wl_fixed_to_double(y), window->width,
                                  window->height);
    }
  }
  static void Button(void* data, wl_pointer* /*pointer*/, std::uint32_t /*serial*/,
                     std::uint32_t /*time*/, std::uint32_t /*button*/, std::uint32_t state) {
    auto& show = *static_cast<WaylandShow*>(data);
    // The button's code is left out, so every button counts alike.
    show.events_.OnInput(
        show.input_.OnPointerButton(state == WL_POINTER_BUTTON_STATE_PRESSED, show.Now()));
  }
  // This handler and the empty ones after it must stay: the bound seat version may send these
  // events, and a null entry in the table would abort the program.
  static void Axis(void* /*data*/, wl_pointer* /*pointer*/, std::uint32_t /*time*/,
                   std::uint32_t /*axis*/, wl_fixed_t /*value*/) {}
  static void PointerFrame(void* /*data*/, wl_pointer* /*pointer*/) {}
  static void AxisSource(void* /*data*/, wl_pointer* /*pointer*/, std::uint32_t /*source*/) {}
  static void AxisStop(void* /*data*/, wl_pointer* /*pointer*/, std::uint32_t /*time*/,
                       std::uint32_t /*axis*/) {}
  static void AxisDiscrete(void* /*data*/, wl_pointer* /*pointer*/, std::uint32_t /*axis*/,
                           std::int32_t /*discrete*/) {}

  static void TouchDown(void* data, wl_touch* /*touch*/, std::uint32_t /*serial*/,
                        std::uint32_t /*time*/, wl_surface* surface, std::int32_t id, wl_fixed_t x,
                        wl_fixed_t y) {
    auto& show = *static_cast<WaylandShow*>(data);
    // A touch on a surface that is no window's is dropped here, yet its later motion and up events
    // are still passed on by id, so the rules can be given an id they never saw go down.
    if (const Window* window = show.WindowOf(surface); window != nullptr) {
      show.events_.OnInput(show.input_.OnTouchDown(id, wl_fixed_to_double(x), wl_fixed_to_double(y),
                                                   window->width, window->height, show.Now()));
    }
  }
  static void TouchUp(void* data, wl_touch* /*touch*/, std::uint32_t /*serial*/,
                      std::uint32_t /*time*/, std::int32_t id) {
    static_cast<WaylandShow*>(data)->input_.OnTouchUp(id);
  }
  static void TouchMotion(void* data, wl_touch* /*touch*/, std::uint32_t /*time*/, std::int32_t id,
                          wl_fixed_t x, wl_fixed_t y) {
    static_cast<WaylandShow*>(data)->input_.OnTouchMotion(id, wl_fixed_to_double(x),
                                                          wl_fixed_to_double(y));
  }
  static void TouchFrame(void* /*data*/, wl_touch* /*touch*/) {}
  // The compositor has taken over the whole touch sequence, and no up events follow for the
  // fingers that were down.
  static void TouchCancel(void* data, wl_touch* /*touch*/) {
    static_cast<WaylandShow*>(data)->input_.OnTouchCancel();
  }

  // libwayland keeps the pointer to a listener table and does not copy it, so the tables have
  // static storage and outlive every proxy.
  static constexpr wl_registry_listener kRegistry{.global = &Global,
                                                  .global_remove = &GlobalRemove};
  static constexpr xdg_wm_base_listener kWmBase{.ping = &Ping};
  static constexpr wl_output_listener kOutput{
      .geometry = &Geometry, .mode = &Mode, .done = &OutputDone, .scale = &Scale};
  static constexpr zxdg_output_v1_listener kXdgOutput{.logical_position = &LogicalPosition,
                                                      .logical_size = &LogicalSize,
                                                      .done = &XdgOutputDone,
                                                      .name = &Name,
                                                      .description = &Description};
  static constexpr wl_surface_listener kSurface{.enter = &Enter, .leave = &Leave};
  static constexpr xdg_surface_listener kXdgSurface{.configure = &SurfaceConfigure};
  static constexpr xdg_toplevel_listener kToplevel{.configure = &ToplevelConfigure,
                                                   .close = &Close};
  static constexpr wl_callback_listener kFrame{.done = &FrameDone};
  static constexpr wp_fractional_scale_v1_listener kFractionalScale{.preferred_scale =
                                                                        &PreferredScale};
  static constexpr wl_buffer_listener kBuffer{.release = &Release};
  static constexpr zwp_keyboard_shortcuts_inhibitor_v1_listener kInhibitor{
      .active = &InhibitorActive, .inactive = &InhibitorInactive};
  static constexpr wl_seat_listener kSeat{.capabilities = &Capabilities, .name = &SeatName};
  static constexpr wl_keyboard_listener kKeyboard{.keymap = &Keymap,
                                                  .enter = &KeyboardEnter,
                                                  .leave = &KeyboardLeave,
                                                  .key = &Key,
                                                  .modifiers = &Modifiers,
                                                  .repeat_info = &RepeatInfo};
  static constexpr wl_pointer_listener kPointer{.enter = &PointerEnter,
                                                .leave = &PointerLeave,
                                                .motion = &Motion,
                                                .button = &Button,
                                                .axis = &Axis,
                                                .frame = &PointerFrame,
                                                .axis_source = &AxisSource,
                                                .axis_stop = &AxisStop,
                                                .axis_discrete = &AxisDiscrete};
  static constexpr wl_touch_listener kTouch{.down = &TouchDown,
                                            .up = &TouchUp,
                                            .motion = &TouchMotion,
                                            .frame = &TouchFrame,
                                            .cancel = &TouchCancel};
};

WaylandShow::WaylandShow(InputRules& rules, DisplayEvents& events, Clock::time_point start)
    : rules_(rules), events_(events), start_(start) {}

WaylandShow::~WaylandShow() { Close(); }

// Nanoseconds since `start_`, the clock that the key, button and touch events above are stamped
// with.
std::int64_t WaylandShow::Now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
}

// Fills `why` on failure. After the connection is made, each failing path goes through Close, so a
// failed Open leaves nothing behind and can be tried again.
bool WaylandShow::Open(std::string& why) {
  display_ = wl_display_connect(nullptr);
  if (display_ == nullptr) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program sets the environment
    const char* name = std::getenv("WAYLAND_DISPLAY");
    why = std::string("cannot open the Wayland display ") + (name != nullptr ? name : "");
    return false;
  }
  // A loss on an earlier connection would otherwise make Wait return at once for good.
  lost_ = false;
  // Non-blocking, so that the read in Wait cannot hang; close-on-exec, so that a child program
  // does not inherit it.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The listener must be added before the first roundtrip, which delivers the globals. Their
  // handlers send the binds, and the second roundtrip brings the answers to these.
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &Listeners::kRegistry, this);
  // The globals; then the outputs' descriptions and the keymap.
  if (wake_fd_ < 0 || wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) {
    why = "the connection to the Wayland display was lost";
    Close();
    return false;
  }
  if (compositor_ == nullptr || wm_base_ == nullptr) {
    why = "the Wayland compositor offers no windows (xdg-shell)";
    Close();
    return false;
  }
  if (shm_ == nullptr) {
    why = "the window cannot be drawn (the Wayland compositor offers no shared memory)";
    Close();
    return false;
  }
  // While there are no windows, OutputChanged merely marks outputs ready, so the roundtrips above
  // made none. The outputs described by now get theirs here in one go.
  MatchWindows();
  // Each window's first configure, so that the first picture already has
  // the full size.
  if (wl_display_roundtrip(display_) < 0) {
    why = "the connection to the Wayland display was lost";
    Close();
    return false;
  }
  return true;
}

// Returns at once without a connection, so it may be called twice, as happens when the destructor
// runs after a failed Open.
void WaylandShow::Close() {
  if (display_ == nullptr) {
    return;
  }
  // DestroyWindow erases the window from the list, which is what ends this loop. Windows go first
  // because their surfaces use the objects destroyed below.
  while (!windows_.empty()) {
    DestroyWindow(*windows_.back());
  }
  for (const auto& buffer : buffers_) {
    FreeShmBuffer(buffer->shm);
  }
  buffers_.clear();
  for (Border& border : borders_) {
    FreeShmBuffer(border.buffer.shm);
  }
  borders_.clear();
  // The windows must be gone by now: RemoveOutput calls MatchWindows while there are any, and that
  // would make new ones in the middle of closing.
  while (!outputs_.empty()) {
    RemoveOutput(outputs_.back()->name);
  }
  if (confined_ != nullptr) {
    zwp_confined_pointer_v1_destroy(confined_);
    confined_ = nullptr;
  }
  // Handled as a seat that has lost every device, which releases the keyboard, pointer and touch
  // and resets their input. It must come before the seat goes, since the release reads the seat's
  // version.
  SeatCapabilities(0);
  if (seat_ != nullptr) {
    wl_seat_destroy(seat_);
  }
  if (constraints_ != nullptr) {
    zwp_pointer_constraints_v1_destroy(constraints_);
  }
  if (inhibit_manager_ != nullptr) {
    zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(inhibit_manager_);
  }
  if (output_manager_ != nullptr) {
    zxdg_output_manager_v1_destroy(output_manager_);
  }
  if (fractional_scales_ != nullptr) {
    wp_fractional_scale_manager_v1_destroy(fractional_scales_);
  }
  if (viewporter_ != nullptr) {
    wp_viewporter_destroy(viewporter_);
  }
  if (wm_base_ != nullptr) {
    xdg_wm_base_destroy(wm_base_);
  }
  if (shm_ != nullptr) {
    wl_shm_destroy(shm_);
  }
  if (subcompositor_ != nullptr) {
    wl_subcompositor_destroy(subcompositor_);
  }
  if (compositor_ != nullptr) {
    wl_compositor_destroy(compositor_);
  }
  if (registry_ != nullptr) {
    wl_registry_destroy(registry_);
  }
  // The destroy requests above are only queued; without the flush they would be dropped with the
  // connection.
  wl_display_flush(display_);
  wl_display_disconnect(display_);
  if (wake_fd_ >= 0) {
    close(wake_fd_);
  }
  // Present, Wait and Close test this for null, and the globals must be null again for the next
  // Open to bind them.
  display_ = nullptr;
  wake_fd_ = -1;
  registry_ = nullptr;
  compositor_ = nullptr;
  subcompositor_ = nullptr;
  shm_ = nullptr;
  wm_base_ = nullptr;
  viewporter_ = nullptr;
  fractional_scales_ = nullptr;
  output_manager_ = nullptr;
  inhibit_manager_ = nullptr;
  constraints_ = nullptr;
  seat_ = nullptr;
  keyboard_window_ = nullptr;
  pointer_window_ = nullptr;
}

void WaylandShow::AddOutput(std::uint32_t name, std::uint32_t version) {
  auto output = std::make_unique<Output>();
  output->show = this;
  output->name = name;
  output->version = version;
  output->output = Bind<wl_output>(registry_, name, wl_output_interface, version);
  // The listener gets the raw pointer. It stays good when the unique_ptr is moved into the list
  // below and when the list grows.
  wl_output_add_listener(output->output, &Listeners::kOutput, output.get());
  Listeners::WatchLogicalSize(*output);
  outputs_.push_back(std::move(output));
}

void WaylandShow::RemoveOutput(std::uint32_t name) {
  const auto found = std::find_if(outputs_.begin(), outputs_.end(),
                                  [name](const auto& output) { return output->name == name; });
  if (found == outputs_.end()) {
    return;
  }
  Output* gone = found->get();
  // Windows keep plain pointers to outputs, so both kinds are cleared before the output is freed.
  for (const auto& window : windows_) {
    if (window->output == gone) {
      window->output = nullptr;
    }
    if (window->entered == gone) {
      window->entered = nullptr;
    }
  }
  if (gone->xdg_output != nullptr) {
    zxdg_output_v1_destroy(gone->xdg_output);
  }
  // Release tells the compositor that the output is no longer used; in versions before 3 the
  // client can only drop its own proxy.
  if (gone->version >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
    wl_output_release(gone->output);
  } else {
    wl_output_destroy(gone->output);
  }
  // Erased before MatchWindows runs, or the window just orphaned would be matched with the output
  // that went.
  outputs_.erase(found);
  if (display_ != nullptr && registry_ != nullptr && !windows_.empty()) {
    MatchWindows();
  }
}

// The first complete description may call for a window; a later one can change size or scale, so
// the windows on that output are drawn again.
void WaylandShow::OutputChanged(Output& output) {
  const bool first = !output.ready;
  output.ready = true;
  if (first) {
    if (!windows_.empty()) {
      MatchWindows();  // a new output while the show plays
    }
    return;
  }
  for (const auto& window : windows_) {
    if (window->On() == &output) {
      Restale(*window);
    }
  }
}

// A window not configured yet is only marked: no buffer may be attached to it, and its first
// configure asks for the redraw.
void WaylandShow::Restale(Window& window) {
  window.stale = true;
  if (window.configured) {
    events_.OnRedraw();
  }
}

// Pairs ready outputs with windows and may be called after any change. With outputs A and B,
// losing A destroys A's window; losing B as well leaves its window as an orphan, and the next
// output to appear takes it over.
void WaylandShow::MatchWindows() {
  for (const auto& output : outputs_) {
    if (!output->ready ||
        std::any_of(windows_.begin(), windows_.end(),
                    [&output](const auto& window) { return window->output == output.get(); })) {
      continue;
    }
    // A window left without an output (the last one went) comes back on
    // the new one; otherwise each new output gets a window of its own.
    const auto orphan = std::find_if(windows_.begin(), windows_.end(),
                                     [](const auto& window) { return window->output == nullptr; });
    if (orphan != windows_.end()) {
      (*orphan)->output = output.get();
      xdg_toplevel_set_fullscreen((*orphan)->toplevel, output->output);
      wl_surface_commit((*orphan)->surface);
    } else {
      MakeWindow(output.get());
    }
  }
  // A window whose output went goes too, but the last: with no output at
  // all for a while, the show keeps its window for when one comes back.
  for (std::size_t i = windows_.size(); i-- > 0 && windows_.size() > 1;) {
    // Going from the back, an erase shifts only windows already looked at. The size is tested
    // again each turn, so of two orphans the later is destroyed and the first stays.
    if (windows_[i]->output == nullptr) {
      DestroyWindow(*windows_[i]);
    }
  }
  if (windows_.empty()) {
    MakeWindow(nullptr);
  }
  // A window more or less can change whether there is a lone window, which decides if the pointer
  // is confined.
  KeepPointerInside();
  wl_display_flush(display_);
}

// Needs compositor_ and wm_base_, which Open has checked; the other globals are optional. The
// window is not yet drawable on return, as its first configure is still to come.
WaylandShow::Window& WaylandShow::MakeWindow(Output* output) {
  auto made = std::make_unique<Window>();
  Window& window = *made;
  window.show = this;
  window.output = output;
  window.surface = wl_compositor_create_surface(compositor_);
  wl_surface_add_listener(window.surface, &Listeners::kSurface, &window);
  window.xdg = xdg_wm_base_get_xdg_surface(wm_base_, window.surface);
  xdg_surface_add_listener(window.xdg, &Listeners::kXdgSurface, &window);
  window.toplevel = xdg_surface_get_toplevel(window.xdg);
  xdg_toplevel_add_listener(window.toplevel, &Listeners::kToplevel, &window);
  xdg_toplevel_set_app_id(window.toplevel, "keyshow");
  xdg_toplevel_set_title(window.toplevel, "keyshow");
  // Full screen from the start, on its own output (with none named, the
  // compositor picks one).
  xdg_toplevel_set_fullscreen(window.toplevel, output != nullptr ? output->output : nullptr);
  // A fractional scale is of use only with a viewport, which can show a buffer at a size that is
  // no whole fraction of its pixels.
  if (viewporter_ != nullptr && fractional_scales_ != nullptr) {
    window.fractional_scale =
        wp_fractional_scale_manager_v1_get_fractional_scale(fractional_scales_, window.surface);
    wp_fractional_scale_v1_add_listener(window.fractional_scale, &Listeners::kFractionalScale,
                                        &window);
  }
  // Without both globals the window has a single surface, and Present draws picture and border
  // into one buffer for it.
  if (viewporter_ != nullptr && subcompositor_ != nullptr) {
    window.viewport = wp_viewporter_get_viewport(viewporter_, window.surface);
    window.picture = wl_compositor_create_surface(compositor_);
    // A new subsurface is synchronized: what is committed to it waits for the parent's next
    // commit. Present relies on this to change picture and border together.
    window.subsurface =
        wl_subcompositor_get_subsurface(subcompositor_, window.picture, window.surface);
    window.picture_viewport = wp_viewporter_get_viewport(viewporter_, window.picture);
    // Its input is the window's: pointers and touches land on the window,
    // in the window's own coordinates.
    wl_region* none = wl_compositor_create_region(compositor_);
    // An empty region takes no input, whereas no region at all would mean the whole surface. The
    // request copies the region, so it can be destroyed straight away.
    wl_surface_set_input_region(window.picture, none);
    wl_region_destroy(none);
  }
  // Only a request: the compositor may decline it or suspend it later, so `inhibited` follows the
  // inhibitor's events.
  if (inhibit_manager_ != nullptr && seat_ != nullptr) {
    window.inhibitor = zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(
        inhibit_manager_, window.surface, seat_);
    zwp_keyboard_shortcuts_inhibitor_v1_add_listener(window.inhibitor, &Listeners::kInhibitor,
                                                     &window);
  }
  // xdg-shell wants a first commit without a buffer; the compositor answers it with the first
  // configure. Attaching a buffer before that is a protocol error, which the `configured` test in
  // Present prevents.
  wl_surface_commit(window.surface);
  windows_.push_back(std::move(made));
  return window;
}

// Drops every use of the window, then destroys its objects from the dependent ones down: the
// toplevel before its xdg_surface and that before the wl_surface, as the protocol demands.
void WaylandShow::DestroyWindow(Window& window) {
  if (keyboard_window_ == &window) {
    keyboard_window_ = nullptr;
  }
  if (pointer_window_ == &window) {
    pointer_window_ = nullptr;
    // The pointer's target vanishes with the window, so the rules are told here and do not wait
    // for a leave event.
    input_.OnPointerLeave();
  }
  if (confined_window_ == &window) {
    zwp_confined_pointer_v1_destroy(confined_);
    confined_ = nullptr;
    confined_window_ = nullptr;
  }
  // A callback still under way would otherwise fire with a pointer to the freed window.
  if (window.frame != nullptr) {
    wl_callback_destroy(window.frame);
  }
  if (window.inhibitor != nullptr) {
    zwp_keyboard_shortcuts_inhibitor_v1_destroy(window.inhibitor);
  }
  if (window.fractional_scale != nullptr) {
    wp_fractional_scale_v1_destroy(window.fractional_scale);
  }
  if (window.picture_viewport != nullptr) {
    wp_viewport_destroy(window.picture_viewport);
  }
  if (window.subsurface != nullptr) {
    wl_subsurface_destroy(window.subsurface);
  }
  if (window.picture != nullptr) {
    wl_surface_destroy(window.picture);
  }
  if (window.viewport != nullptr) {
    wp_viewport_destroy(window.viewport);
  }
  xdg_toplevel_destroy(window.toplevel);
  xdg_surface_destroy(window.xdg);
  wl_surface_destroy(window.surface);
  // This frees the window, so `window` is a dangling reference from here on, in the caller as
  // well.
  std::erase_if(windows_, [&window](const auto& kept) { return kept.get() == &window; });
}

void WaylandShow::KeepPointerInside() {
  // With every output covered, the pointer is over the show wherever it
  // goes; a lone window keeps it inside, so that nothing the compositor
  // shows over it (a notification) takes a click.
  Window* wanted =
      windows_.size() == 1 && windows_.front()->configured ? windows_.front().get() : nullptr;
  // Confining needs both the global and a pointer. With either missing the wish becomes none,
  // which also ends a confinement still held.
  if (constraints_ == nullptr || pointer_ == nullptr) {
    wanted = nullptr;
  }
  // This is called after many kinds of change, and an unchanged wish must leave the confinement
  // alone: a second one for the same surface and pointer is a protocol error.
  if (wanted == confined_window_) {
    return;
  }
  if (confined_ != nullptr) {
    zwp_confined_pointer_v1_destroy(confined_);
    confined_ = nullptr;
  }
  confined_window_ = wanted;
  if (wanted != nullptr) {
    // Persistent means that the compositor may activate it again when the pointer comes back, so
    // it needs no new request after a loss of focus. The null region stands for the whole surface.
    confined_ =
        zwp_pointer_constraints_v1_confine_pointer(constraints_, wanted->surface, pointer_, nullptr,
                                                   ZWP_POINTER_CONSTRAINTS_V1_LIFETIME_PERSISTENT);
  }
}

// The bits tell what the seat has now, not what changed, so each is compared with the device
// already held: a new bit makes the device, a missing one releases it, and a repeated event does
// nothing.
void WaylandShow::SeatCapabilities(std::uint32_t capabilities) {
  // Takes the member by reference and nulls it. The release requests exist from version 3, and a
  // device has its seat's version, so one test on the seat serves the three kinds.
  const auto release = [this](auto*& device, auto destroy, auto release_request) {
    if (device != nullptr) {
      if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(seat_)) >= 3) {
        release_request(device);
      } else {
        destroy(device);
      }
      device = nullptr;
    }
  };
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0) {
    if (keyboard_ == nullptr) {
      keyboard_ = wl_seat_get_keyboard(seat_);
      wl_keyboard_add_listener(keyboard_, &Listeners::kKeyboard, this);
    }
  } else if (keyboard_ != nullptr) {
    release(keyboard_, &wl_keyboard_destroy, &wl_keyboard_release);
    keyboard_window_ = nullptr;
    input_.OnKeyboardLeave();
  }
  if ((capabilities & WL_SEAT_CAPABILITY_POINTER) != 0) {
    if (pointer_ == nullptr) {
      pointer_ = wl_seat_get_pointer(seat_);
      wl_pointer_add_listener(pointer_, &Listeners::kPointer, this);
    }
  } else if (pointer_ != nullptr) {
    // The confinement is tied to this pointer and goes before it. Both fields are cleared, so that
    // KeepPointerInside makes a new one when a pointer returns.
    if (confined_ != nullptr) {
      zwp_confined_pointer_v1_destroy(confined_);
      confined_ = nullptr;
      confined_window_ = nullptr;
    }
    release(pointer_, &wl_pointer_destroy, &wl_pointer_release);
    pointer_window_ = nullptr;
    input_.OnPointerLeave();
  }
  if ((capabilities & WL_SEAT_CAPABILITY_TOUCH) != 0) {
    if (touch_ == nullptr) {
      touch_ = wl_seat_get_touch(seat_);
      wl_touch_add_listener(touch_, &Listeners::kTouch, this);
    }
  } else if (touch_ != nullptr) {
    release(touch_, &wl_touch_destroy, &wl_touch_release);
    input_.OnTouchCancel();
  }
  if (display_ != nullptr && !windows_.empty()) {
    KeepPointerInside();
  }
}

// Looks at the windows' own surfaces only. The picture's surface takes no input, so events do not
// name it; null is the answer for a surface that is not a window's.
WaylandShow::Window* WaylandShow::WindowOf(wl_surface* surface) const {
  for (const auto& window : windows_) {
    if (window->surface == surface) {
      return window.get();
    }
  }
  return nullptr;
}

// Returns a buffer with the picture drawn in it, or null when the window must wait. It tries a
// finished drawing first, then a free buffer of the size, then a new one.
WaylandShow::Buffer* WaylandShow::BufferFor(int width, int height, const Picture& picture,
                                            Area area) {
  // The picture already drawn at this size: another window shows the same.
  for (const auto& buffer : buffers_) {
    // A busy buffer will do here, because it is only shown once more and not written to.
    if (buffer->shm.width == width && buffer->shm.height == height &&
        buffer->version == picture.version) {
      return buffer.get();
    }
  }
  // Buffers of sizes no window has any more are of no use once they are back.
  std::erase_if(buffers_, [this](const auto& buffer) {
    // A window being resized still counts with its old size until Present records the new one, so
    // its old buffers are freed on a later call.
    const bool wanted = std::any_of(windows_.begin(), windows_.end(), [&buffer](const auto& w) {
      return w->buffer_width == buffer->shm.width && w->buffer_height == buffer->shm.height;
    });
    if (buffer->busy || wanted) {
      return false;
    }
    FreeShmBuffer(buffer->shm);
    return true;
  });
  Buffer* found = nullptr;
  int of_size = 0;
  for (const auto& buffer : buffers_) {
    if (buffer->shm.width == width && buffer->shm.height == height) {
      ++of_size;
      if (!buffer->busy && found == nullptr) {
        found = buffer.get();
      }
    }
  }
  if (found == nullptr) {
    // With three buffers of this size all busy nothing is drawn. Present then leaves the window
    // stale, and the Release of one of them asks for the redraw.
    if (of_size >= kBuffersPerSize) {
      return nullptr;  // the window waits for one to come back
    }
    auto made = std::make_unique<Buffer>();
    made->show = this;
    made->shm = MakeShmBuffer(shm_, width, height);
    if (made->shm.buffer == nullptr) {
      return nullptr;
    }
    wl_buffer_add_listener(made->shm.buffer, &Listeners::kBuffer, made.get());
    found = made.get();
    buffers_.push_back(std::move(made));
  }
  // XRGB8888 is the adapter's 0xRRGGBB as it stands.
  ScalePicture(picture, ShownRgb(picture), area, width, height, found->shm.pixels,
               found->shm.stride());
  found->version = picture.version;
  return found;
}

namespace {

// A place near `at` (logical units) that falls on a whole device pixel at
// `scale`, so that the picture's surface starts on one at a fractional
// scale too; `at` itself where none is near.
int OnDevicePixel(int at, double scale) {
  // At scale 1.25, place 242 falls on 302.5; 241 and 243 miss as well, and 240 falls on 300, so
  // 240 is returned. The search ends after 8 units so that the picture is never moved far off its
  // place.
  constexpr int kNear = 8;
  for (int step = 0; step <= kNear; ++step) {
    for (const int candidate : {at - step, at + step}) {
      const double device = candidate * scale;
      // The tolerance absorbs floating-point error in the product. Places left of or above the
      // window are passed over, and at equal distance the lower place wins.
      if (candidate >= 0 && std::abs(device - std::round(device)) < 1e-6) {
        return candidate;
      }
    }
  }
  return at;
}

// The device pixels from logical `at` for `length`, as compositors round
// a surface's box to an output's pixels.
int DeviceLength(int at, int length, double scale) {
  // Both edges are rounded and then subtracted, which can differ from rounding the length. From 1
  // for 3 units at scale 1.5 the edges fall on 2 and 6, so the length is 4, while 4.5 alone would
  // round to 5.
  return static_cast<int>(std::lround((at + length) * scale) - std::lround(at * scale));
}

}  // namespace

// The logical size is already rounded, so the plain ratio is slightly off. For 2560x1440 shown as
// 1462x822 the ratio is about 1.751; 210/120 = 1.75 gives 1462.86 and 822.86, which fit, and is
// returned. The logical width must not be zero; ScaleOf checks that.
double CompositorScale(int device_width, int device_height, int logical_width, int logical_height) {
  const double ratio = static_cast<double>(device_width) / logical_width;
  const auto fits = [](int device, int logical, double scale) {
    const double size = device / scale;
    // Takes a size that was cut off as well as one that was rounded. The small addend keeps a
    // quotient a hair below a whole number from dropping by one.
    return static_cast<int>(std::floor(size + 1e-9)) == logical || std::lround(size) == logical;
  };
  // Stays the answer when no step fits both sides, for instance for a scale below 1 or above 8,
  // which the loop does not try.
  double best = ratio;
  double nearest = 1.0;  // beyond any step
  constexpr int kSteps = 120;
  for (int steps = kSteps; steps <= 8 * kSteps; ++steps) {
    const double scale = static_cast<double>(steps) / kSteps;
    if (fits(device_width, logical_width, scale) && fits(device_height, logical_height, scale) &&
        std::abs(scale - ratio) < nearest) {
      best = scale;
      nearest = std::abs(scale - ratio);
    }
  }
  return best;
}

// Goes from the most exact source to the least: the compositor's preferred scale, the one worked
// out from pixels and logical size, the output's whole scale, and 1 without an output.
double WaylandShow::ScaleOf(const Window& window) const {
  if (window.preferred_scale > 0) {
    return window.preferred_scale / 120.0;  // the compositor's own word
  }
  const Output* on = window.On();
  if (on == nullptr) {
    return 1;
  }
  if (on->logical_width > 0 && on->logical_height > 0 && on->DeviceWidth() > 0 &&
      on->DeviceHeight() > 0) {
    return CompositorScale(on->DeviceWidth(), on->DeviceHeight(), on->logical_width,
                           on->logical_height);
  }
  return on->scale;
}

// A colour's buffer is made on first use and kept until Close. Null means that the shared memory
// could not be had; Present then leaves the window stale.
WaylandShow::Buffer* WaylandShow::BorderFor(std::uint32_t colour) {
  for (Border& border : borders_) {
    if (border.colour == colour) {
      return &border.buffer;
    }
  }
  Border made{.colour = colour};
  made.buffer.show = this;
  made.buffer.shm = MakeShmBuffer(shm_, kBorderSide, kBorderSide);
  if (made.buffer.shm.buffer == nullptr) {
    return nullptr;
  }
  std::fill_n(made.buffer.shm.pixels, kBorderSide * kBorderSide, colour);
  borders_.push_back(made);
  // Never written again: the compositor may hold it as long as it likes.
  return &borders_.back().buffer;
}

// Draws each configured window that is stale or shows another version, and leaves the rest
// untouched, so calling it again with the same picture costs little.
void WaylandShow::Present(const Picture& picture) {
  if (display_ == nullptr) {
    return;
  }
  // Releases that have come make buffers free to draw in.
  wl_display_dispatch_pending(display_);
  const std::array<std::uint32_t, 4> colours = ShownRgb(picture);
  for (const auto& held : windows_) {
    Window& window = *held;
    if (!window.configured || (!window.stale && window.shown_version == picture.version)) {
      continue;
    }
    const Output* on = window.On();
    const int width = window.width > 0                         ? window.width
                      : on != nullptr && on->logical_width > 0 ? on->logical_width
                                                               : kDefaultWidth;
    const int height = window.height > 0                         ? window.height
                       : on != nullptr && on->logical_height > 0 ? on->logical_height
                                                                 : kDefaultHeight;
    const double scale = ScaleOf(window);
    Area area{0, 0, width, height};  // in logical units
    if (window.picture != nullptr) {
      // The place is settled before the buffer's size is taken from it. At scale 1.5 an area 960
      // wide at x 160 starts on device pixel 240 and gets a buffer 1440 pixels wide.
      area = PictureArea(width, height);
      area.x = OnDevicePixel(area.x, scale);
      area.y = OnDevicePixel(area.y, scale);
    }
    // The picture's buffer has the output's own pixels under it, so that
    // the compositor copies it pixel for pixel.
    const int buffer_width = DeviceLength(area.x, area.w, scale);
    const int buffer_height = DeviceLength(area.y, area.h, scale);
    // With a surface of its own the picture fills its buffer; otherwise the buffer covers the
    // whole window and the picture takes just its area within it.
    Buffer* buffer = window.picture != nullptr
                         ? BufferFor(buffer_width, buffer_height, picture,
                                     Area{0, 0, buffer_width, buffer_height})
                         : BufferFor(buffer_width, buffer_height, picture,
                                     PictureArea(buffer_width, buffer_height));
    Buffer* border = window.picture != nullptr ? BorderFor(colours[0]) : nullptr;
    if (buffer == nullptr || (window.picture != nullptr && border == nullptr)) {
      // The window may be here for a new version alone, without being stale. Release looks for
      // stale windows, so without this mark nobody would ask for the missing drawing.
      window.stale = true;  // drawn when a buffer comes back
      continue;
    }
    wl_surface* target = window.picture != nullptr ? window.picture : window.surface;
    if (window.picture_viewport != nullptr) {
      // The destination is in logical units, so 1440 buffer pixels are shown 960 units wide. The
      // subsurface's position is part of the parent's state and takes effect with the window's
      // commit below.
      wp_viewport_set_destination(window.picture_viewport, area.w, area.h);
      wl_subsurface_set_position(window.subsurface, area.x, area.y);
    } else {
      // No viewports: the buffer at the output's whole scale.
      const int whole = on != nullptr ? on->scale : 1;
      if (compositor_version_ >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION &&
          whole != window.buffer_scale) {
        wl_surface_set_buffer_scale(window.surface, whole);
        window.buffer_scale = whole;
      }
    }
    wl_surface_attach(target, buffer->shm.buffer, 0, 0);
    Damage(target, buffer_width, buffer_height);
    if (window.picture != nullptr) {
      wl_surface_commit(window.picture);  // shown with the window's next commit
      const bool resized = width != window.border_width || height != window.border_height;
      // A new picture alone leaves the window's own surface as it is. A changed colour needs
      // another buffer attached, a changed size only the viewport and damage.
      if (!window.has_border || window.border != colours[0] || resized) {
        if (!window.has_border || window.border != colours[0]) {
          wl_surface_attach(window.surface, border->shm.buffer, 0, 0);
          Damage(window.surface, kBorderSide, kBorderSide);
        }
        // The middle of a few pixels of the colour, stretched over the
        // window: however a compositor rounds its scaling, and whether or
        // not it blends neighbours, it samples nothing but that colour.
        // Damaged in the window's own units as well, for the screen.
        wp_viewport_set_source(window.viewport, wl_fixed_from_int(1), wl_fixed_from_int(1),
                               wl_fixed_from_int(kBorderSide - 2),
                               wl_fixed_from_int(kBorderSide - 2));
        wp_viewport_set_destination(window.viewport, width, height);
        wl_surface_damage(window.surface, 0, 0, width, height);
        window.border = colours[0];
        window.has_border = true;
        window.border_width = width;
        window.border_height = height;
      }
    }
    // A frame request belongs to the commit that follows it, so it must be made before that. One
    // is under way at a time, and two are made in a window's life.
    if (window.frames_shown < 2 && window.frame == nullptr) {
      // Its answer tells that a picture of the window reached an output.
      window.frame = wl_surface_frame(window.surface);
      wl_callback_add_listener(window.frame, &Listeners::kFrame, &window);
    }
    // Comes after the picture's commit and applies both at once, so a new picture is never seen
    // with an old border or in an old place.
    wl_surface_commit(window.surface);
    // From here until Release the pixels belong to the compositor, and BufferFor will not draw
    // into them.
    buffer->busy = true;
    window.stale = false;
    window.shown_version = picture.version;
    window.buffer_width = buffer_width;
    window.buffer_height = buffer_height;
  }
  // The commits sit in libwayland's queue until this; otherwise they would wait for the next
  // flush.
  wl_display_flush(display_);
}

void WaylandShow::Damage(wl_surface* surface, int width, int height) const {
  if (compositor_version_ >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION) {
    wl_surface_damage_buffer(surface, 0, 0, width, height);
  } else {
    // Older surfaces take damage in surface units, which differ from buffer pixels once there is a
    // scale, so the largest rectangle is given to cover the whole surface.
    wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
  }
}

// Waits for events or a Wake, up to the timeout, and runs the handlers. Once prepare_read has
// succeeded, each path must end in read_events or cancel_read, or a later read could block.
void WaylandShow::Wait(int timeout_ms) {
  if (display_ == nullptr || lost_) {
    return;
  }
  // Events already read are handled first; then the wait is none.
  while (wl_display_prepare_read(display_) != 0) {
    // prepare_read refuses while events are queued, so they are dispatched until it succeeds.
    // Their handlers may have given the caller work, so the poll afterwards must not sleep.
    const int handled = wl_display_dispatch_pending(display_);
    if (handled < 0) {
      Lost();
      return;
    }
    if (handled > 0) {
      timeout_ms = 0;
    }
  }
  // EAGAIN means that the socket is full, not lost; the rest of the requests goes out with a later
  // flush.
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display_);
    Lost();
    return;
  }
  std::array<pollfd, 2> fds{{{.fd = wl_display_get_fd(display_), .events = POLLIN, .revents = 0},
                             {.fd = wake_fd_, .events = POLLIN, .revents = 0}}};
  const int ready = poll(fds.data(), fds.size(), timeout_ms);
  // Errors and hang-ups are read too: the read then fails, and that is how a compositor's exit
  // reaches Lost.
  if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    if (wl_display_read_events(display_) < 0) {
      Lost();
      return;
    }
  } else {
    // Reached on a timeout, an interrupted poll or a Wake alone; the announced read is given up.
    wl_display_cancel_read(display_);
  }
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    // Reading sets the counter back to zero, so several wakes end as one, and the next poll does
    // not return at once for an old one.
    [[maybe_unused]] const ssize_t got = read(wake_fd_, &count, sizeof count);
  }
  // read_events only puts events in the queue; the handlers run here.
  if (wl_display_dispatch_pending(display_) < 0) {
    Lost();
  }
}

// A wake sent before Wait reaches its poll is not lost, because the counter stays above zero until
// it is read.
void WaylandShow::Wake() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof one);
}

// Several calls can fail on one broken connection, but OnDisplayLost is sent once; the flag holds
// until Open clears it.
void WaylandShow::Lost() {
  if (!lost_) {
    lost_ = true;
    events_.OnDisplayLost();
  }
}

bool WaylandShow::OnScreen() const {
  return std::any_of(windows_.begin(), windows_.end(),
                     [](const auto& window) { return window->frames_shown >= 2; });
}

// Besides stale windows, this counts one whose first frame was answered and whose second is not
// yet asked for, since OnScreen needs two.
bool WaylandShow::WantsPicture() const {
  return std::any_of(windows_.begin(), windows_.end(), [](const auto& window) {
    return window->configured &&
           (window->stale || (window->frames_shown == 1 && window->frame == nullptr));
  });
}

bool WaylandShow::ShortcutsInhibited() const {
  return keyboard_window_ != nullptr && keyboard_window_->inhibited;
}

std::int64_t WaylandShow::refresh_nanos() const {
  // Used only when no output reports a rate; `any` keeps it out of the comparison, so a lone 30 Hz
  // output gives 33,333,333 and not the 16,666,666 of this default.
  std::int64_t shortest = 1'000'000'000 / 60;
  bool any = false;
  for (const auto& output : outputs_) {
    if (output->refresh_mhz > 0) {
      // The rate is in thousandths of a hertz, hence 10^12 for nanoseconds: 60000 gives 16,666,666
      // and 144000 gives 6,944,444. With both outputs present the shorter one is returned.
      const std::int64_t nanos = 1'000'000'000'000 / output->refresh_mhz;
      shortest = any ? std::min(shortest, nanos) : nanos;
      any = true;
    }
  }
  return shortest;
}

}  // namespace keyshow
