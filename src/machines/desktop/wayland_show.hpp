// The show's own Wayland client for the full screen: one full-screen window
// on every output, each showing the same picture, drawn into shared-memory
// buffers at the output's own pixels (wp_viewporter gives the window its
// logical size), so that every picture pixel is a block of whole device
// pixels at any scale. It reads the keyboard (xkbcommon), the pointer and
// touches itself, asks the compositor to hold its shortcuts back, keeps a
// lone window's pointer inside it, and follows outputs as they come and go.
// No OpenGL is loaded: SDL plays only the sound.
//
// Everything runs on the show's thread but Wake().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/input_rules.hpp"
#include "machine/picture.hpp"
#include "machine/picture_scaling.hpp"
#include "machines/desktop/display_events.hpp"
#include "machines/desktop/shm_buffer.hpp"
#include "machines/desktop/wayland_input.hpp"

struct wl_callback;
struct wl_compositor;
struct wl_display;
struct wl_keyboard;
struct wl_output;
struct wl_pointer;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_subcompositor;
struct wl_surface;
struct wl_touch;
struct wp_fractional_scale_manager_v1;
struct wp_viewport;
struct wp_viewporter;
struct xdg_surface;
struct xdg_toplevel;
struct xdg_wm_base;
struct zwp_confined_pointer_v1;
struct zwp_keyboard_shortcuts_inhibit_manager_v1;
struct zwp_keyboard_shortcuts_inhibitor_v1;
struct zwp_pointer_constraints_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace keyshow {

// The scale a compositor renders an output of `device` pixels at, whose
// logical size it says is `logical`, where it does not tell the scale
// itself: the multiple of 1/120 (the steps of fractional scales) nearest to
// their ratio whose logical size, rounded down or to the nearest, is the one
// it says (1366 x 768 pixels of 1092 x 614 units: 1.25); the ratio itself
// where none is.
double CompositorScale(int device_width, int device_height, int logical_width, int logical_height);

class WaylandShow {
 public:
  using Clock = std::chrono::steady_clock;

  // Input times are nanoseconds since `start`.
  WaylandShow(InputRules& rules, DisplayEvents& events, Clock::time_point start);
  WaylandShow(const WaylandShow&) = delete;
  WaylandShow& operator=(const WaylandShow&) = delete;
  ~WaylandShow();

  // Connects to the compositor named by the environment and opens a window
  // on every output; false with the reason when it cannot.
  bool Open(std::string& why);
  void Close();
  [[nodiscard]] bool IsOpen() const { return display_ != nullptr; }

  // Draws the picture into every window that does not show it yet.
  void Present(const Picture& picture);
  // Handles the compositor's events, waiting for them up to `timeout_ms`
  // (0: none; -1: no limit) or until Wake().
  void Wait(int timeout_ms);
  // Ends a Wait; from any thread while the show is open.
  void Wake() const;

  // A picture of a window reached an output: the compositor answers the
  // first frame request of a new window at once, even of one it hides, and
  // the next ones only when it shows the window.
  [[nodiscard]] bool OnScreen() const;
  // A window wants a picture, to tell whether it is shown, or to show the
  // picture at all (a new window, or one whose buffers were all busy).
  [[nodiscard]] bool WantsPicture() const;
  // The compositor offers to hold its shortcuts back, and holds them for
  // the window with the keyboard now.
  [[nodiscard]] bool InhibitOffered() const { return inhibit_manager_ != nullptr; }
  [[nodiscard]] bool ShortcutsInhibited() const;
  // The shortest refresh of the outputs, in nanoseconds.
  [[nodiscard]] std::int64_t refresh_nanos() const;
  [[nodiscard]] std::size_t window_count() const { return windows_.size(); }

  // The compositor's objects and their state, which its events change.
  struct Output;
  struct Window;
  struct Buffer;

 private:
  friend struct Listeners;

  [[nodiscard]] std::int64_t Now() const;
  void AddOutput(std::uint32_t name, std::uint32_t version);
  void RemoveOutput(std::uint32_t name);
  void OutputChanged(Output& output);
  // The window must be drawn again (its size or its output changed).
  void Restale(Window& window);
  // The device pixels of a logical unit of the window's output.
  [[nodiscard]] double ScaleOf(const Window& window) const;
  // Gives every ready output a window, and each window at most one output.
  void MatchWindows();
  Window& MakeWindow(Output* output);
  void DestroyWindow(Window& window);
  void KeepPointerInside();
  void SeatCapabilities(std::uint32_t capabilities);
  [[nodiscard]] Window* WindowOf(wl_surface* surface) const;
  // A buffer of this size with the picture in it (in `area`): one drawn
  // for another window, or a free one drawn now; none while all of them
  // are busy.
  [[nodiscard]] Buffer* BufferFor(int width, int height, const Picture& picture, Area area);
  // A small buffer of the colour, which the border is stretched from.
  [[nodiscard]] Buffer* BorderFor(std::uint32_t colour);
  void Damage(wl_surface* surface, int width, int height) const;
  void Lost();

  InputRules& rules_;
  DisplayEvents& events_;
  Clock::time_point start_;
  WaylandInput input_{rules_};

  wl_display* display_ = nullptr;
  int wake_fd_ = -1;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_subcompositor* subcompositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  xdg_wm_base* wm_base_ = nullptr;
  wp_viewporter* viewporter_ = nullptr;
  wp_fractional_scale_manager_v1* fractional_scales_ = nullptr;
  zxdg_output_manager_v1* output_manager_ = nullptr;
  zwp_keyboard_shortcuts_inhibit_manager_v1* inhibit_manager_ = nullptr;
  zwp_pointer_constraints_v1* constraints_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  wl_touch* touch_ = nullptr;
  zwp_confined_pointer_v1* confined_ = nullptr;
  Window* confined_window_ = nullptr;  // the window the pointer is kept in
  std::uint32_t compositor_version_ = 0;

  // Fixed places: the compositor's listeners hold their addresses.
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  struct Border;
  std::vector<Border> borders_;  // none is ever written again, nor freed

  Window* keyboard_window_ = nullptr;  // has the keyboard's focus
  Window* pointer_window_ = nullptr;   // the pointer is over it
  bool lost_ = false;
};

}  // namespace keyshow
