// The show's screen on the desktop. Full screen it covers every monitor:
// on Wayland with the show's own client (WaylandShow), one window on each
// output; on X11 with one SDL window on each monitor, the keyboard and the
// pointer grabbed for the show as a whole. `--window` is one resizable SDL
// window. Each window shows the 320 x 200 picture in the largest 4:3 area
// that fits, with crisp pixel edges, and the background colour around it.
// The window system's events go to the input rules and to DisplayEvents.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/input_rules.hpp"
#include "machine/picture.hpp"
#include "machines/desktop/display_events.hpp"
#include "machines/desktop/sdl_input.hpp"
#include "machines/desktop/wayland_show.hpp"
#include "machines/desktop/wayland_window.hpp"

struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's own name of its Display

namespace keyshow {

// Whether the compositor's or window manager's shortcuts are held back
// while the show has the keyboard.
enum class Shortcuts {
  kNotAsked,  // a window, not the full screen: nothing is held back
  kHeld,      // by the grab (X11) or the compositor's inhibitor
  kPending,   // not yet known: the compositor has not answered
  kRefused,   // they may reach the desktop
};

// Sets what the display's libraries read from the environment at their
// start; called before any thread starts.
void PrepareDisplayEnvironment();

// Whether the show's first choice is X11: SDL_VIDEODRIVER says so, or no
// Wayland display can be reached. On a Wayland desktop it is the
// compositor's own window, not Xwayland's.
bool PlaysOnX11();

class Display {
 public:
  using Clock = std::chrono::steady_clock;

  // Input times are nanoseconds since `start`.
  Display(InputRules& rules, DisplayEvents& events, Clock::time_point start)
      : rules_(rules), events_(events), start_(start), own_(rules, events, start) {}
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  ~Display() { Close(); }

  // Opens the windows, full screen on every monitor or a 960 x 720
  // resizable window; false with the reason when no X11 or Wayland display
  // can be shown.
  bool Open(bool full_screen, std::string& why);
  void Close();
  [[nodiscard]] bool IsOpen() const { return own_.IsOpen() || !windows_.empty(); }

  // Draws the picture into every window that does not show it yet.
  void Present(const Picture& picture);
  // Handles the window system's events that have come.
  void Pump() { Wait(0); }
  // The same, waiting for one up to `timeout_ms` (-1: no limit) or Wake().
  void Wait(int timeout_ms);
  // Ends a Wait; from any thread while the display is open.
  void Wake();
  // When the display must be looked at again (a grab to try once more).
  [[nodiscard]] std::optional<Clock::time_point> CheckDue() const { return grab_again_at_; }

  // Whether a picture of a window is on the screen: on Wayland the
  // compositor says so; on X11 a window was mapped (`mapped`, from the
  // events the machine was told of).
  [[nodiscard]] bool OnScreen(bool mapped) const;
  // Whether a picture must be presented again: to tell whether a window is
  // shown, or because a window has none yet.
  [[nodiscard]] bool WantsPicture() const;
  // Whether the windows on the screen must also have the keyboard's focus
  // to be shown: full-screen X11 windows, which the window manager may map
  // on another desktop, or behind another window, with the keys going
  // elsewhere. (Wayland's compositor says itself whether it shows one.)
  [[nodiscard]] bool NeedsFocus() const { return full_screen_ && x11_ && !windows_.empty(); }
  // Whether the X server sends the keys to one of the show's windows (a
  // round trip).
  [[nodiscard]] bool HasFocus() const;
  // Asks the window manager to raise the windows and give one the focus.
  void AskForFocus();
  // Whether the shortcuts are held back now; `focused_nanos` is how long
  // the show has had the keyboard focus, if it has it.
  [[nodiscard]] Shortcuts ShortcutsNow(std::optional<std::int64_t> focused_nanos) const;
  // How long the compositor may take to answer once the window has the
  // keyboard.
  static constexpr std::int64_t kAnswerNanos = 1'000'000'000;

  // How long one refresh of the display lasts, in nanoseconds.
  [[nodiscard]] std::int64_t refresh_nanos() const;
  [[nodiscard]] bool full_screen() const { return full_screen_; }
  [[nodiscard]] std::size_t window_count() const {
    return own_.IsOpen() ? own_.window_count() : windows_.size();
  }

 private:
  // One SDL window: the full screen of one monitor, or the one window.
  struct Window {
    SDL_Window* window = nullptr;
    SDL_Surface* surface = nullptr;
    Uint32 id = 0;
    SDL_Rect monitor{};  // the bounds of its monitor, in full screen
    std::uint64_t shown_version = 0;
    bool stale = true;  // must be drawn again
  };

  bool OpenSdl(bool full_screen, bool x11, bool wayland, std::string& why);
  // The X screen's monitors.
  std::vector<SDL_Rect> Monitors();
  // Gives every monitor a window of its own, and each window one monitor.
  bool MatchMonitors(std::string& why);
  // A window full screen on the monitor, or the one window of its size.
  bool OpenWindow(const SDL_Rect& monitor, bool full_screen, std::string& why);
  static void PrepareFullScreen(SDL_Window* window);
  void Present(Window& window, const Picture& picture);
  void HandleSdlEvent(const SDL_Event& event);
  Window* WindowOf(Uint32 id);
  // The keyboard and the pointer, for the window with the focus.
  void TakeGrabs();

  InputRules& rules_;
  DisplayEvents& events_;
  Clock::time_point start_;
  WaylandShow own_;
  SdlInput sdl_input_{rules_};

  std::vector<Window> windows_;
  bool full_screen_ = false;
  bool video_ = false;
  WaylandWindow wayland_;           // the picture of SDL's Wayland window
  bool x11_ = false;                // SDL's windows are X windows
  bool xwayland_ = false;           // an X window on a Wayland desktop
  bool entered_output_ = false;     // SDL's Wayland window is on an output
  bool grabs_wanted_ = false;       // the focus moved: the grabs follow it
  _XDisplay* x_display_ = nullptr;  // SDL's connection to the X server
  int randr_event_base_ = -1;       // RandR's events, where it tells of monitors
  std::optional<Clock::time_point> grab_again_at_;
  std::int64_t refresh_nanos_ = 1'000'000'000 / 60;
};

}  // namespace keyshow
