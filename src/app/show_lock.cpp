#include "app/show_lock.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace keyshow {

namespace {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// A real folder (not a link) of this user's, that no one else may write to.
bool IsPrivateFolder(const std::filesystem::path& folder) {
  struct stat status {};
  return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string DisplayLockName(std::string_view display) {
  // An X display "host:N.S": the screen number S is one display's screen.
  std::string name(display);
  const std::size_t colon = name.rfind(':');
  if (colon != std::string::npos) {
    const std::size_t dot = name.find('.', colon);
    if (dot != std::string::npos) {
      name.erase(dot);
    }
  }
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == ':';
    if (!plain) {
      c = '_';
    }
  }
  return name;
}

std::optional<std::filesystem::path> PrivateLockFolder(std::string& why) {
  const std::string runtime = EnvironmentValue("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime.front() == '/' && IsPrivateFolder(runtime)) {
    return std::filesystem::path(runtime);
  }
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) {
    folder = "/tmp";
  }
  folder /= "keyshow-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot make " + folder.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!IsPrivateFolder(folder)) {
    why = folder.string() + " is not a private folder of this user's";
    return std::nullopt;
  }
  return folder;
}

ShowLock ShowLock::Flocked(int fd, const std::filesystem::path& file) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return {State::kTaken, fd, {}};
  }
  const int error = errno;
  close(fd);
  if (error == EWOULDBLOCK) {
    return {State::kAlreadyRunning, -1, {}};
  }
  return {State::kNotChecked, -1, "cannot lock " + file.string() + ": " + std::strerror(error)};
}

ShowLock ShowLock::Take(const std::filesystem::path& folder, std::string_view display) {
  const std::filesystem::path file = folder / ("keyshow-" + DisplayLockName(display) + ".lock");
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return {State::kNotChecked, -1, "cannot open " + file.string() + ": " + std::strerror(errno)};
  }
  return Flocked(fd, file);
}

// The connection that owns the selection, and the watch on it. The server
// lets go of the selection when the connection closes.
struct ShowLock::XHold {
  XHold(Display* x, Atom owned) : display(x), selection(owned) {}
  XHold(const XHold&) = delete;
  XHold& operator=(const XHold&) = delete;
  XHold(XHold&&) = delete;
  XHold& operator=(XHold&&) = delete;
  ~XHold() {
    StopWatching();
    XCloseDisplay(display);
  }

  void StopWatching() {
    if (watch.joinable()) {
      close(std::exchange(stop[1], -1));
      watch.join();
      close(std::exchange(stop[0], -1));
    }
  }

  void Watch(const std::function<void()>& on_lost) {
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == SelectionClear && event.xselectionclear.selection == selection) {
          lost.store(true);
          on_lost();
          return;
        }
      }
      std::array<pollfd, 2> watched{pollfd{.fd = ConnectionNumber(display), .events = POLLIN},
                                    pollfd{.fd = stop[0], .events = POLLIN}};
      if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
        return;
      }
      // A server that is gone ends the show by its window's connection;
      // reading this one would end the program from this thread.
      if (watched[1].revents != 0 || (watched[0].revents & (POLLHUP | POLLERR)) != 0) {
        return;
      }
    }
  }

  Display* display;
  Atom selection;
  std::atomic<bool> lost{false};
  std::array<int, 2> stop{-1, -1};  // closed to end the watch
  std::thread watch;
};

ShowLock::ShowLock(State state, int fd, std::string why)
    : state_(state), fd_(fd), why_(std::move(why)) {}

void ShowLock::WatchForLoss(std::function<void()> on_lost) {
  if (x_ == nullptr || x_->watch.joinable() || pipe2(x_->stop.data(), O_CLOEXEC) != 0) {
    return;
  }
  x_->watch =
      std::thread([hold = x_.get(), on_lost = std::move(on_lost)] { hold->Watch(on_lost); });
}

void ShowLock::StopWatching() {
  if (x_ != nullptr) {
    x_->StopWatching();
  }
}

bool ShowLock::lost() const { return x_ != nullptr && x_->lost.load(); }

ShowLock ShowLock::TakeOnX(std::string_view display) {
  Display* x = XOpenDisplay(std::string(display).c_str());
  if (x == nullptr) {
    return {State::kNotChecked, -1, {}};  // the show cannot open it either, and says so
  }
  const int screen = DefaultScreen(x);
  const std::string name = "_KEYSHOW_S" + std::to_string(screen);
  const Atom selection = XInternAtom(x, name.c_str(), False);
  // Asked and taken while the server serves no one else: of two shows
  // started at the same instant, exactly one finds it free. The owner is
  // the root window, so that the lock adds no window to the screen; the
  // server lets go of it when this connection goes, however the show ends.
  XGrabServer(x);
  const bool unowned = XGetSelectionOwner(x, selection) == None;
  if (unowned) {
    XSetSelectionOwner(x, selection, RootWindow(x, screen), CurrentTime);
  }
  XUngrabServer(x);
  XSync(x, False);
  if (!unowned) {
    XCloseDisplay(x);
    return {State::kAlreadyRunning, -1, {}};
  }
  ShowLock lock(State::kTaken, -1, {});
  lock.x_ = std::make_unique<XHold>(x, selection);
  return lock;
}

namespace {

// A folder only its owner may change: no one else can plant, swap or
// remove a lock file in it.
bool IsOwnersFolder(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

ShowLock ShowLock::TakeOnWayland(std::string_view wayland_display,
                                 std::string_view runtime_folder) {
  std::string socket(wayland_display);
  if (socket.empty()) {
    return {State::kNotChecked, -1, {}};
  }
  if (socket.front() != '/') {
    if (runtime_folder.empty()) {
      return {State::kNotChecked, -1, {}};  // no compositor to reach: the show says so
    }
    socket = std::string(runtime_folder) + "/" + socket;
  }
  // The socket itself, however its path is spelt.
  std::string real(PATH_MAX, '\0');
  struct stat socket_status {};
  if (realpath(socket.c_str(), real.data()) == nullptr || stat(real.c_str(), &socket_status) != 0 ||
      !S_ISSOCK(socket_status.st_mode)) {
    return {State::kNotChecked, -1, {}};
  }
  real.resize(std::strlen(real.c_str()));
  const std::filesystem::path folder = std::filesystem::path(real).parent_path();
  struct stat folder_status {};
  const std::filesystem::path file =
      folder / ("keyshow-wayland-" + std::to_string(socket_status.st_ino) + ".lock");
  int fd = -1;
  if (lstat(folder.c_str(), &folder_status) == 0 && IsOwnersFolder(folder_status)) {
    // Readable by all, so that another user given the compositor may lock
    // it too; opened without blocking, should it be anything but a file.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    fd = open(file.c_str(), O_RDWR | O_CREAT | flags, 0644);
    if (fd < 0 && errno == EACCES) {
      fd = open(file.c_str(), O_RDONLY | flags);  // NOLINT(cppcoreguidelines-pro-type-vararg)
    }
    struct stat status {};
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
                    (status.st_uid != folder_status.st_uid && status.st_uid != geteuid()))) {
      close(fd);
      fd = -1;
    } else if (fd >= 0 && status.st_uid == geteuid()) {
      (void)fchmod(fd, 0644);
    }
  }
  if (fd < 0) {
    // No lock beside the socket: this user's own, by the socket's path.
    std::string why;
    const std::optional<std::filesystem::path> own = PrivateLockFolder(why);
    if (!own) {
      return {State::kNotChecked, -1, why};
    }
    return Take(*own, real);
  }
  return Flocked(fd, file);
}

ShowLock ShowLock::TakeForThisDisplay(bool on_x11) {
  const std::string x_display = on_x11 ? EnvironmentValue("DISPLAY") : std::string();
  const std::string wayland_display = EnvironmentValue("WAYLAND_DISPLAY");
  // A Wayland desktop usually offers X too: a show on either is this
  // desktop's show.
  ShowLock x(State::kNotChecked, -1, {});
  if (!x_display.empty()) {
    x = TakeOnX(x_display);
    if (x.state() == State::kAlreadyRunning || wayland_display.empty()) {
      return x;
    }
  }
  if (wayland_display.empty()) {
    return x;  // no display: the show says so itself
  }
  ShowLock wayland = TakeOnWayland(wayland_display, EnvironmentValue("XDG_RUNTIME_DIR"));
  if (wayland.state() == State::kAlreadyRunning || x.state() != State::kTaken) {
    return wayland;
  }
  // Held together: the X selection with the Wayland lock.
  wayland.state_ = State::kTaken;
  wayland.x_ = std::move(x.x_);
  return wayland;
}

ShowLock::ShowLock(ShowLock&& other) noexcept
    : state_(other.state_),
      fd_(std::exchange(other.fd_, -1)),
      why_(std::move(other.why_)),
      x_(std::move(other.x_)) {}

ShowLock& ShowLock::operator=(ShowLock&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = other.state_;
    fd_ = std::exchange(other.fd_, -1);
    why_ = std::move(other.why_);
    x_ = std::move(other.x_);
  }
  return *this;
}

void ShowLock::Release() {
  if (fd_ >= 0) {
    close(std::exchange(fd_, -1));  // the lock goes with the last descriptor of the file
  }
  x_.reset();
}

ShowLock::~ShowLock() { Release(); }

}  // namespace keyshow
