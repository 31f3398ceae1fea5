#include "machines/desktop/display.hpp"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "machine/picture_scaling.hpp"

namespace keyshow {

namespace {

constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 720;
// A grab the X server refused (another program holds one for a moment,
// a window manager at a mapping) is tried again this often.
constexpr std::chrono::milliseconds kGrabAgain{50};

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

bool SameRect(const SDL_Rect& a, const SDL_Rect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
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
  full_screen_ = full_screen;
  const std::string driver = Environment("SDL_VIDEODRIVER");
  const bool wayland_first = driver.empty() ? wayland : driver.rfind("wayland", 0) == 0;
  if (full_screen && wayland && wayland_first) {
    // The full screen on Wayland is the show's own client's. Where it
    // cannot open, X11 is tried next, as the drivers' order has it.
    if (own_.Open(why)) {
      return true;
    }
    if (!x11 || !driver.empty()) {
      return false;
    }
    wayland = false;
  }
  return OpenSdl(full_screen, x11, wayland, why);
}

bool Display::OpenSdl(bool full_screen, bool x11, bool wayland, std::string& why) {
  // Only the drivers of the displays the environment names: SDL would also
  // try Wayland's default display, whose library then writes its own
  // complaint to standard error, and fall back to drivers that show
  // nothing. SDL_VIDEODRIVER, when set, still decides. Full screen, SDL
  // shows only X11's windows.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, full_screen ? "x11" : DriverOrder(x11, wayland).c_str());
  // A plain shared-memory window surface on X11: no OpenGL, far less
  // memory. (Wayland's window is drawn by WaylandWindow.)
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_ALLOW_ALT_TAB_WHILE_GRABBED, "0");
  // The grabs are the show's own (TakeGrabs): SDL's pointer capture at a
  // click would end them at the release.
  SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
  SDL_SetHint(SDL_HINT_GRAB_KEYBOARD, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    // SDL's own reason says no more than that the driver did not start.
    std::string names;
    if (x11) {
      names = "the display " + Environment("DISPLAY");
    }
    if (wayland && !full_screen) {
      names +=
          std::string(x11 ? " or " : "") + "the Wayland display " + Environment("WAYLAND_DISPLAY");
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
  x11_ = driver == "x11";
  xwayland_ = x11_ && !Environment("WAYLAND_DISPLAY").empty();
  if (full_screen && !x11_) {
    why = "cannot open the Wayland display " + Environment("WAYLAND_DISPLAY");
    Close();
    return false;
  }
  // X's own key events tell which keys were already down at the focus.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  if (!full_screen) {
    if (!OpenWindow(SDL_Rect{0, 0, kWindowWidth, kWindowHeight}, false, why)) {
      Close();
      return false;
    }
    if (!x11_ && !wayland_.Attach(windows_.front().window)) {
      why = "the window cannot be drawn (the Wayland compositor offers no shared memory)";
      Close();
      return false;
    }
  } else if (!MatchMonitors(why)) {
    Close();
    return false;
  }
  SDL_StopTextInput();  // keys only: no text events, no input method
  if (full_screen) {
    SDL_ShowCursor(SDL_DISABLE);
  }
  return true;
}

bool Display::OpenWindow(const SDL_Rect& monitor, bool full_screen, std::string& why) {
  Uint32 flags = SDL_WINDOW_RESIZABLE;
  int x = SDL_WINDOWPOS_CENTERED;
  int y = SDL_WINDOWPOS_CENTERED;
  if (full_screen) {
    // On its monitor, made full screen when it is mapped.
    flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN;
    x = monitor.x;
    y = monitor.y;
  } else if (!x11_) {
    // A Wayland window has no position, but SDL tells that it entered an
    // output by moving it to the output's corner: it starts where no
    // output is.
    constexpr int kNowhere = -32000;
    x = kNowhere;
    y = kNowhere;
  }
  Window window;
  window.monitor = monitor;
  window.window = SDL_CreateWindow("keyshow", x, y, monitor.w, monitor.h, flags);
  if (window.window == nullptr) {
    why = std::string("the window cannot be opened: ") + SDL_GetError();
    return false;
  }
  window.id = SDL_GetWindowID(window.window);
  if (full_screen) {
    PrepareFullScreen(window.window);
    SDL_ShowWindow(window.window);
  }
  windows_.push_back(window);
  SDL_DisplayMode mode{};
  const int index = SDL_GetWindowDisplayIndex(window.window);
  if (index >= 0 && SDL_GetDesktopDisplayMode(index, &mode) == 0 && mode.refresh_rate > 0) {
    const std::int64_t nanos = 1'000'000'000 / mode.refresh_rate;
    refresh_nanos_ = windows_.size() == 1 ? nanos : std::min(refresh_nanos_, nanos);
  }
  return true;
}

std::vector<SDL_Rect> Display::Monitors() {
  std::vector<SDL_Rect> monitors;
  // RandR's monitors, as the window manager and the desktop see them (a
  // monitor may also be a part of one output). SDL knows only outputs, and
  // only those plugged in or out, not those turned on or off.
  ::Display* x_display = x_display_;
  ::Display* own = nullptr;
  if (x_display == nullptr) {
    own = XOpenDisplay(nullptr);
    x_display = own;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (x_display != nullptr && XRRQueryExtension(x_display, &event_base, &error_base) != 0 &&
      XRRQueryVersion(x_display, &major, &minor) != 0 && (major > 1 || minor >= 5)) {
    int count = 0;
    XRRMonitorInfo* found = XRRGetMonitors(x_display, DefaultRootWindow(x_display), True, &count);
    for (int i = 0; i < count; ++i) {
      if (found[i].width > 0 && found[i].height > 0) {
        monitors.push_back(SDL_Rect{found[i].x, found[i].y, found[i].width, found[i].height});
      }
    }
    XRRFreeMonitors(found);
    randr_event_base_ = event_base;
  }
  if (own != nullptr) {
    XCloseDisplay(own);
  }
  if (monitors.empty() && randr_event_base_ < 0) {
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
      SDL_Rect bounds{};
      if (SDL_GetDisplayBounds(i, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
        monitors.push_back(bounds);
      }
    }
  }
  return monitors;
}

bool Display::MatchMonitors(std::string& why) {
  const std::vector<SDL_Rect> monitors = Monitors();
  const std::size_t before = windows_.size();
  for (const SDL_Rect& monitor : monitors) {
    if (std::none_of(windows_.begin(), windows_.end(),
                     [&](const Window& window) { return SameRect(window.monitor, monitor); }) &&
        !OpenWindow(monitor, true, why)) {
      return false;
    }
  }
  // A window whose monitor went goes too; with no monitor at all for a
  // while, the show keeps its windows for when one comes back.
  if (!monitors.empty()) {
    std::erase_if(windows_, [&](const Window& window) {
      const bool kept = std::any_of(monitors.begin(), monitors.end(),
                                    [&](const SDL_Rect& m) { return SameRect(window.monitor, m); });
      if (!kept) {
        SDL_DestroyWindow(window.window);
      }
      return !kept;
    });
  }
  if (windows_.empty() && !OpenWindow(SDL_Rect{0, 0, kWindowWidth, kWindowHeight}, true, why)) {
    return false;
  }
  if (x_display_ == nullptr) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(windows_.front().window, &info) == SDL_TRUE &&
        info.subsystem == SDL_SYSWM_X11) {
      x_display_ = info.info.x11.display;
      if (randr_event_base_ >= 0) {
        // Told when monitors come, go or change (SDL's own selection kept).
        XRRSelectInput(
            x_display_, DefaultRootWindow(x_display_),
            RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
      }
    }
  }
  if (before != 0 && windows_.size() != before) {
    events_.OnRedraw();
  }
  return true;
}

void Display::PrepareFullScreen(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return;
  }
  ::Display* x_display = info.info.x11.display;
  const ::Window x_window = info.info.x11.window;
  // Full screen from its mapping on, on the monitor it is placed on, as a
  // window manager reads it then; with none, the window covers the
  // monitor as it is.
  Atom state = XInternAtom(x_display, "_NET_WM_STATE", False);
  Atom full = XInternAtom(x_display, "_NET_WM_STATE_FULLSCREEN", False);
  XChangeProperty(x_display, x_window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&full), 1);
  // SDL lets go of every grab whenever the pointer enters one of its
  // windows that has no focus: going from one monitor's window to
  // another's would free the pointer and the keyboard for a moment, and a
  // click then would go to the window manager. SDL follows the pointer by
  // its motion as well; the crossings are not needed.
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x_display, x_window, &attributes) != 0) {
    XSelectInput(x_display, x_window,
                 attributes.your_event_mask & ~(EnterWindowMask | LeaveWindowMask));
  }
}

void Display::Close() {
  own_.Close();
  wayland_.Detach();
  x11_ = false;
  xwayland_ = false;
  entered_output_ = false;
  grabs_wanted_ = false;
  grab_again_at_.reset();
  x_display_ = nullptr;
  randr_event_base_ = -1;
  for (const Window& window : windows_) {
    SDL_DestroyWindow(window.window);
  }
  windows_.clear();
  if (video_) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_ = false;
  }
}

bool Display::OnScreen(bool mapped) const {
  if (own_.IsOpen()) {
    return own_.OnScreen();
  }
  return wayland_.attached() ? wayland_.on_screen() && entered_output_ : mapped;
}

bool Display::WantsPicture() const {
  if (own_.IsOpen()) {
    return own_.WantsPicture();
  }
  return wayland_.WantsPicture();
}

std::int64_t Display::refresh_nanos() const {
  return own_.IsOpen() ? own_.refresh_nanos() : refresh_nanos_;
}

Shortcuts Display::ShortcutsNow(std::optional<std::int64_t> focused_nanos) const {
  if (!full_screen_ || !IsOpen()) {
    return Shortcuts::kNotAsked;
  }
  if (!own_.IsOpen()) {
    // The X grab holds the window manager's keys too, but not those of a
    // Wayland compositor under Xwayland.
    return xwayland_ ? Shortcuts::kRefused : Shortcuts::kHeld;
  }
  if (!own_.InhibitOffered()) {
    return Shortcuts::kRefused;
  }
  if (own_.ShortcutsInhibited()) {
    return Shortcuts::kHeld;
  }
  // Asked and not granted while the window has the keyboard: refused (say,
  // the user declined GNOME's question), once the compositor had its time.
  return focused_nanos && *focused_nanos >= kAnswerNanos ? Shortcuts::kRefused
                                                         : Shortcuts::kPending;
}

bool Display::HasFocus() const {
  if (x_display_ == nullptr) {
    return false;
  }
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(x_display_, &focus, &revert);
  return std::any_of(windows_.begin(), windows_.end(), [&](const Window& window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(window.window, &info) == SDL_TRUE &&
           info.subsystem == SDL_SYSWM_X11 && info.info.x11.window == focus;
  });
}

void Display::AskForFocus() {
  // XRaiseWindow and _NET_ACTIVE_WINDOW, as an application asks, for every
  // window: a window manager may refuse the focus to one hidden behind
  // another (sway, for a window under a full-screen one on the same
  // workspace). The front window asks last, to end with the focus where
  // each is granted; the grabs follow the focus once it comes.
  for (auto window = windows_.rbegin(); window != windows_.rend(); ++window) {
    SDL_RaiseWindow(window->window);
  }
}

void Display::Wait(int timeout_ms) {
  if (own_.IsOpen()) {
    own_.Wait(timeout_ms);
    return;
  }
  if (windows_.empty()) {
    return;
  }
  wayland_.Dispatch();
  SDL_Event event;
  if (timeout_ms != 0 && SDL_WaitEventTimeout(&event, timeout_ms) != 0) {
    HandleSdlEvent(event);
  }
  while (!windows_.empty() && SDL_PollEvent(&event) != 0) {
    HandleSdlEvent(event);
  }
  if (grabs_wanted_ || (grab_again_at_ && Clock::now() >= *grab_again_at_)) {
    TakeGrabs();
  }
}

void Display::Wake() {
  if (own_.IsOpen()) {
    own_.Wake();
    return;
  }
  SDL_Event event{};
  event.type = SDL_USEREVENT;
  SDL_PushEvent(&event);
}

Display::Window* Display::WindowOf(Uint32 id) {
  for (Window& window : windows_) {
    if (window.id == id) {
      return &window;
    }
  }
  return nullptr;
}

void Display::HandleSdlEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT: events_.OnCloseAsked(); break;
    case SDL_SYSWMEVENT:
      if (full_screen_ && randr_event_base_ >= 0 && event.syswm.msg->subsystem == SDL_SYSWM_X11) {
        const int type = event.syswm.msg->msg.x11.event.type;
        if (type == randr_event_base_ + RRScreenChangeNotify ||
            type == randr_event_base_ + RRNotify) {
          // A monitor came, went or changed: the windows follow.
          std::string why;
          events_.OnWindowsMaking(true);
          MatchMonitors(why);
          events_.OnWindowsMaking(false);
          grabs_wanted_ = true;
        }
      }
      break;
    case SDL_WINDOWEVENT: {
      Window* window = WindowOf(event.window.windowID);
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: events_.OnCloseAsked(); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
          if (window != nullptr) {
            window->surface = nullptr;
            window->stale = true;
          }
          events_.OnRedraw();
          break;
        case SDL_WINDOWEVENT_MOVED: entered_output_ = true; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          events_.OnKeyboardFocus(true);
          grabs_wanted_ = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // The focus may have gone from one of the show's windows to
          // another, which SDL has already heard of.
          if (SDL_GetKeyboardFocus() == nullptr) {
            events_.OnKeyboardFocus(false);
          }
          grabs_wanted_ = true;
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
          if (window != nullptr) {
            window->stale = true;
          }
          events_.OnShown();
          break;
        default: break;
      }
      break;
    }
    default: break;
  }
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
  events_.OnInput(sdl_input_.OnEvent(event, now.count()));
}

void Display::TakeGrabs() {
  grabs_wanted_ = false;
  grab_again_at_.reset();
  if (!full_screen_ || !x11_) {
    return;
  }
  // SDL lets go of every grab at each change of the focus. The show holds
  // the keyboard and the pointer while any of its windows has the focus,
  // for all its windows at once: the keys go to the window with the focus,
  // and a click on any window of the show is the show's, while nothing
  // else gets either. The pointer is not confined to one window: it moves
  // from monitor to monitor, every one of them the show's.
  SDL_Window* focused = SDL_GetKeyboardFocus();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (focused == nullptr || SDL_GetWindowWMInfo(focused, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11) {
    return;
  }
  ::Display* x_display = info.info.x11.display;
  const ::Window x_window = info.info.x11.window;
  const int keyboard =
      XGrabKeyboard(x_display, x_window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
  const int pointer = XGrabPointer(x_display, x_window, True,
                                   ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                   GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (keyboard != GrabSuccess || pointer != GrabSuccess) {
    grab_again_at_ = Clock::now() + kGrabAgain;
  }
}

void Display::Present(const Picture& picture) {
  if (own_.IsOpen()) {
    own_.Present(picture);
    return;
  }
  for (Window& window : windows_) {
    if (window.stale || window.shown_version != picture.version) {
      Present(window, picture);
    }
  }
}

void Display::Present(Window& window, const Picture& picture) {
  if (wayland_.attached()) {
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window.window, &width, &height);
    wayland_.Present(picture, width, height);
    window.stale = false;
    window.shown_version = picture.version;
    return;
  }
  if (window.surface == nullptr) {
    window.surface = SDL_GetWindowSurface(window.window);
    if (window.surface == nullptr) {
      return;  // e.g. a window of no size; the next change tries again
    }
  }
  SDL_Surface* target = window.surface;
  SDL_Surface* shadow = nullptr;
  if (target->format->BytesPerPixel != 4) {
    shadow = SDL_CreateRGBSurfaceWithFormat(0, target->w, target->h, 32, SDL_PIXELFORMAT_RGB888);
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
    SDL_BlitSurface(shadow, nullptr, window.surface, nullptr);
    SDL_FreeSurface(shadow);
  }
  SDL_UpdateWindowSurface(window.window);
  window.stale = false;
  window.shown_version = picture.version;
}

}  // namespace keyshow
