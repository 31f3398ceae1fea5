#include "machines/desktop/display.hpp"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "machine/picture_scaling.hpp"

namespace keyshow {

namespace {

constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 720;

std::string Environment(const char* name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program sets the environment
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// A Wayland display the show can reach: named, and by a relative name only
// where XDG_RUNTIME_DIR says where it lies.
bool WaylandReachable(const std::string& wayland_display) {
  return !wayland_display.empty() &&
         (wayland_display.front() == '/' || !Environment("XDG_RUNTIME_DIR").empty());
}

// The drivers the show tries, in order: Wayland's own before X11 (which on
// a Wayland desktop is Xwayland, where no grab reaches the compositor).
std::string DriverOrder(bool x11, bool wayland) {
  if (x11 && wayland) {
    return "wayland,x11";
  }
  return x11 ? "x11" : "wayland";
}

}  // namespace

bool PlaysOnX11() {
  const std::string driver = Environment("SDL_VIDEODRIVER");
  return driver.empty() ? !WaylandReachable(Environment("WAYLAND_DISPLAY"))
                        : driver.rfind("x11", 0) == 0;
}

void PrepareDisplayEnvironment() {
  // The show reads keys, never text: no table of composed characters. With
  // one, a dead key is no key on Wayland (SDL hands the press to the table's
  // sequence and sends no key event), and Xlib's table takes longer to load
  // than the rest of the window. The table Xlib and xkbcommon read instead
  // holds no sequence: one comment line in memory, kept open for the run
  // (SDL reads it again at each keymap change); xkbcommon complains of an
  // empty file such as /dev/null, Xlib does not.
  constexpr std::string_view kNoSequences = "# keys only: no composed characters\n";
  const int table = memfd_create("keyshow-compose", MFD_CLOEXEC);
  if (table >= 0 && write(table, kNoSequences.data(), kNoSequences.size()) ==
                        static_cast<ssize_t>(kNoSequences.size())) {
    const std::string path = "/proc/self/fd/" + std::to_string(table);
    setenv("XCOMPOSEFILE", path.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no thread yet
    return;
  }
  if (table >= 0) {
    close(table);
  }
  if (PlaysOnX11()) {
    setenv("XCOMPOSEFILE", "/dev/null", 1);  // NOLINT(concurrency-mt-unsafe): no thread yet
  }
}

bool Display::Open(bool full_screen, std::string& why) {
  const std::string x11_display = Environment("DISPLAY");
  const std::string wayland_display = Environment("WAYLAND_DISPLAY");
  const bool x11 = !x11_display.empty();
  bool wayland = !wayland_display.empty();
  if (!x11 && !wayland) {
    why = "no display to play on (DISPLAY and WAYLAND_DISPLAY are not set)";
    return false;
  }
  if (wayland && !WaylandReachable(wayland_display)) {
    if (!x11) {
      why = "cannot open the Wayland display " + wayland_display + " (XDG_RUNTIME_DIR is not set)";
      return false;
    }
    wayland = false;
  }
  // Only the drivers of the displays the environment names: SDL would also
  // try Wayland's default display, whose library then writes its own
  // complaint to standard error, and fall back to drivers that show
  // nothing. SDL_VIDEODRIVER, when set, still decides.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, DriverOrder(x11, wayland).c_str());
  // A plain shared-memory window surface on X11: no OpenGL, far less
  // memory. (Wayland's window is drawn by WaylandWindow.)
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_ALLOW_ALT_TAB_WHILE_GRABBED, "0");
  // A full-screen show has no frame: no decoration library to load.
  SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, full_screen ? "0" : "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    // SDL's own reason says no more than that the driver did not start.
    std::string names;
    if (x11) {
      names = "the display " + x11_display;
    }
    if (wayland) {
      names += std::string(x11 ? " or " : "") + "the Wayland display " + wayland_display;
    }
    why = "cannot open " + names;
    return false;
  }
  video_ = true;
  // SDL falls back to drivers that show nothing (offscreen, dummy).
  const std::string_view driver = SDL_GetCurrentVideoDriver();
  if (driver != "x11" && driver != "wayland") {
    why = "no display to play on (SDL's video driver '" + std::string(driver) + "' shows nothing)";
    Close();
    return false;
  }
  const bool native_wayland = driver == "wayland";
  x11_ = !native_wayland;
  xwayland_ = !native_wayland && wayland;
  // On X11 the grab holds the window manager's keys too. On Wayland the
  // show asks for the compositor's inhibitor itself, to hear its answer:
  // SDL must not ask as well.
  SDL_SetHint(SDL_HINT_GRAB_KEYBOARD, native_wayland ? "0" : "1");
  full_screen_ = full_screen;
  Uint32 flags = SDL_WINDOW_RESIZABLE;
  SDL_Rect size{0, 0, kWindowWidth, kWindowHeight};
  if (full_screen && native_wayland) {
    // Made full screen below, on the output the compositor picks.
    flags = SDL_WINDOW_BORDERLESS;
  } else if (full_screen) {
    flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
    // Full screen is the window manager's to give; in a session of its
    // own, with no window manager, a window the size of the screen fills it.
    if (SDL_GetDisplayBounds(0, &size) != 0) {
      size = SDL_Rect{0, 0, kWindowWidth, kWindowHeight};
    }
  }
  // A Wayland window has no position, but SDL tells that it entered an
  // output by moving it to the output's corner: it starts where no output is.
  constexpr int kNowhere = -32000;
  const int position = native_wayland ? kNowhere : static_cast<int>(SDL_WINDOWPOS_CENTERED);
  window_ = SDL_CreateWindow("keyshow", position, position, size.w, size.h, flags);
  if (window_ == nullptr) {
    why = std::string("the window cannot be opened: ") + SDL_GetError();
    Close();
    return false;
  }
  window_id_ = SDL_GetWindowID(window_);
  if (native_wayland && !wayland_.Attach(window_)) {
    why = "the window cannot be drawn (the Wayland compositor offers no shared memory)";
    Close();
    return false;
  }
  SDL_StopTextInput();  // keys only: no text events, no input method
  if (full_screen) {
    if (native_wayland) {
      wayland_.MakeFullScreen();
      inhibit_offered_ = wayland_.InhibitShortcuts();
    } else {
      // A child's keys reach no other program; the grab takes hold once
      // the window has the focus.
      SDL_SetWindowKeyboardGrab(window_, SDL_TRUE);
    }
    SDL_SetWindowMouseGrab(window_, SDL_TRUE);
    SDL_ShowCursor(SDL_DISABLE);
  }
  SDL_DisplayMode mode{};
  const int index = SDL_GetWindowDisplayIndex(window_);
  if (index >= 0 && SDL_GetDesktopDisplayMode(index, &mode) == 0 && mode.refresh_rate > 0) {
    refresh_nanos_ = 1'000'000'000 / mode.refresh_rate;
  }
  return true;
}

Shortcuts Display::ShortcutsNow(std::optional<std::int64_t> focused_nanos) const {
  if (!full_screen_ || window_ == nullptr) {
    return Shortcuts::kNotAsked;
  }
  if (xwayland_) {
    return Shortcuts::kRefused;  // an X grab does not reach the compositor
  }
  if (!wayland_.attached()) {
    return Shortcuts::kHeld;
  }
  if (!inhibit_offered_) {
    return Shortcuts::kRefused;
  }
  if (wayland_.shortcuts_inhibited()) {
    return Shortcuts::kHeld;
  }
  // Asked and not granted while the window has the keyboard: refused (say,
  // the user declined GNOME's question), once the compositor had its time.
  return focused_nanos && *focused_nanos >= kAnswerNanos ? Shortcuts::kRefused
                                                         : Shortcuts::kPending;
}

bool Display::HasFocus() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window_ == nullptr || SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11) {
    return false;
  }
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(info.info.x11.display, &focus, &revert);
  return focus == info.info.x11.window;
}

void Display::AskForFocus() {
  if (window_ != nullptr) {
    // XRaiseWindow and _NET_ACTIVE_WINDOW, as an application asks.
    SDL_RaiseWindow(window_);
  }
}

void Display::Close() {
  wayland_.Detach();
  inhibit_offered_ = false;
  x11_ = false;
  xwayland_ = false;
  entered_output_ = false;
  if (window_ != nullptr) {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    surface_ = nullptr;
  }
  if (video_) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_ = false;
  }
}

void Display::Present(const Picture& picture) {
  if (window_ == nullptr) {
    return;
  }
  if (wayland_.attached()) {
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    wayland_.Present(picture, width, height);
    return;
  }
  if (surface_ == nullptr) {
    surface_ = SDL_GetWindowSurface(window_);
    if (surface_ == nullptr) {
      return;  // e.g. a window of no size; the next change tries again
    }
  }
  SDL_Surface* target = surface_;
  SDL_Surface* shadow = nullptr;
  if (surface_->format->BytesPerPixel != 4) {
    shadow =
        SDL_CreateRGBSurfaceWithFormat(0, surface_->w, surface_->h, 32, SDL_PIXELFORMAT_RGB888);
    if (shadow == nullptr) {
      return;
    }
    target = shadow;
  }
  std::array<std::uint32_t, 4> colours{};
  const std::array<std::uint32_t, 4> rgb = ShownRgb(picture);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    colours[i] = SDL_MapRGB(target->format, static_cast<Uint8>(rgb[i] >> 16),
                            static_cast<Uint8>(rgb[i] >> 8), static_cast<Uint8>(rgb[i]));
  }
  if (SDL_MUSTLOCK(target)) {
    SDL_LockSurface(target);
  }
  ScalePicture(picture, colours, PictureArea(target->w, target->h), target->w, target->h,
               static_cast<std::uint32_t*>(target->pixels), target->pitch);
  if (SDL_MUSTLOCK(target)) {
    SDL_UnlockSurface(target);
  }
  if (shadow != nullptr) {
    SDL_BlitSurface(shadow, nullptr, surface_, nullptr);
    SDL_FreeSurface(shadow);
  }
  SDL_UpdateWindowSurface(window_);
}

}  // namespace keyshow
