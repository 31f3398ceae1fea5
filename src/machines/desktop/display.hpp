// The show's screen on the desktop: one SDL window whose surface shows the
// 320 x 200 picture in the largest 4:3 area that fits, with crisp pixel
// edges, and the background colour around it.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "machine/picture.hpp"
#include "machines/desktop/wayland_window.hpp"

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
  Display() = default;
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  ~Display() { Close(); }

  // Opens the window, full screen or a 960 x 720 resizable window; false
  // with the reason when no X11 or Wayland display can be shown.
  bool Open(bool full_screen, std::string& why);
  void Close();
  [[nodiscard]] bool IsOpen() const { return window_ != nullptr; }

  // Draws the picture into the window's surface and shows it.
  void Present(const Picture& picture);
  // The window's size or contents were lost: the surface must be fetched
  // and drawn again.
  void Invalidate() { surface_ = nullptr; }
  // Handles what the compositor sent for the show's own Wayland requests.
  void Dispatch() { wayland_.Dispatch(); }

  // Whether a picture of the window is on the screen: on Wayland the
  // compositor says so; on X11 the window was mapped (`mapped`, from
  // SDL's window events).
  [[nodiscard]] bool OnScreen(bool mapped) const {
    return wayland_.attached() ? wayland_.on_screen() && entered_output_ : mapped;
  }
  // Whether a picture must be presented again, to tell whether the window
  // is shown.
  [[nodiscard]] bool WantsPicture() const { return wayland_.WantsPicture(); }
  // Whether a window on the screen must also have the keyboard's focus to
  // be shown: a full-screen X11 window, which the window manager may map
  // on another desktop, or behind another window, with the keys going
  // elsewhere. (Wayland's compositor says itself whether it shows one.)
  [[nodiscard]] bool NeedsFocus() const { return full_screen_ && x11_; }
  // Whether the X server sends the keys to the window (a round trip).
  [[nodiscard]] bool HasFocus() const;
  // Asks the window manager to raise the window and give it the focus.
  void AskForFocus();
  // SDL moved the window: on Wayland, only when it entered an output.
  void NoteMoved() { entered_output_ = true; }
  // Whether the shortcuts are held back now; `focused_nanos` is how long
  // the window has had the keyboard focus, if it has it.
  [[nodiscard]] Shortcuts ShortcutsNow(std::optional<std::int64_t> focused_nanos) const;
  // How long the compositor may take to answer once the window has the
  // keyboard.
  static constexpr std::int64_t kAnswerNanos = 1'000'000'000;

  // How long one refresh of the display lasts, in nanoseconds.
  [[nodiscard]] std::int64_t refresh_nanos() const { return refresh_nanos_; }
  [[nodiscard]] Uint32 window_id() const { return window_id_; }
  [[nodiscard]] bool full_screen() const { return full_screen_; }

 private:
  SDL_Window* window_ = nullptr;
  SDL_Surface* surface_ = nullptr;
  Uint32 window_id_ = 0;
  bool full_screen_ = false;
  bool video_ = false;
  WaylandWindow wayland_;
  bool inhibit_offered_ = false;  // the compositor offers to hold its shortcuts back
  bool x11_ = false;              // an X window
  bool xwayland_ = false;         // an X window on a Wayland desktop
  bool entered_output_ = false;   // the Wayland window is on an output
  std::int64_t refresh_nanos_ = 1'000'000'000 / 60;
};

}  // namespace keyshow
