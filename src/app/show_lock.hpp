// One show at a time on each display: a second copy started while one plays
// must not open a window that fights the first for the keyboard, whoever
// starts it and however it names the display.
//
// On X the lock is a selection owned on the X server itself, one for each
// screen, as window managers keep to one a screen: every spelling of the
// display ("unix:0", "localhost:0", ":00", ":0.0"), every environment and
// every user reach the same server, and the server drops the selection
// when its owner's connection goes, a crash included. It is taken only
// when no one owns it; another client can still take it over, as a window
// manager started with --replace takes over from the one before it, and
// the holder is told. On Wayland it is an
// flock on a file beside the compositor's socket, keyed by that socket, so
// the system releases it however the show ends; the file staying behind
// blocks nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace keyshow {

class ShowLock {
 public:
  enum class State {
    kTaken,           // this copy holds the lock and may play
    kAlreadyRunning,  // another copy plays on this display
    kNotChecked,      // no safe way to check: play without it
  };

  // Takes a lock file for `display` in `folder`, which must be the user's
  // own: the stand-in where the display itself holds no safe place.
  static ShowLock Take(const std::filesystem::path& folder, std::string_view display);
  // Takes the selection "_KEYSHOW_S<screen>" on the X display named so.
  // Not checked when the display cannot be opened (the show says so).
  static ShowLock TakeOnX(std::string_view display);
  // Takes the lock of the Wayland compositor whose socket is
  // `wayland_display` (a path, or a name in `runtime_folder`).
  static ShowLock TakeOnWayland(std::string_view wayland_display, std::string_view runtime_folder);
  // Takes the locks of every display the show may open: WAYLAND_DISPLAY's,
  // and DISPLAY's when the show plays on X11 (`on_x11`). A show on the
  // compositor's own window does not connect to its Xwayland, which some
  // desktops start only when a client asks.
  static ShowLock TakeForThisDisplay(bool on_x11);

  ShowLock(ShowLock&& other) noexcept;
  ShowLock& operator=(ShowLock&& other) noexcept;
  ShowLock(const ShowLock&) = delete;
  ShowLock& operator=(const ShowLock&) = delete;
  ~ShowLock();

  [[nodiscard]] State state() const { return state_; }
  // Why the lock was not checked, for a warning.
  [[nodiscard]] const std::string& why() const { return why_; }

  // Watches, on a thread of its own, for another X client taking the
  // selection over while this lock holds it; `on_lost` is called once, on
  // that thread, when one does. Nothing to watch for a lock that holds no
  // selection.
  void WatchForLoss(std::function<void()> on_lost);
  // Ends the watch: `on_lost` is not called after this returns.
  void StopWatching();
  // Whether another client took the selection over.
  [[nodiscard]] bool lost() const;

 private:
  ShowLock(State state, int fd, std::string why);
  // Locks the open lock file `fd` without waiting; the descriptor is kept
  // while the lock is held and closed otherwise.
  static ShowLock Flocked(int fd, const std::filesystem::path& file);
  void Release();

  struct XHold;

  State state_;
  int fd_;
  std::string why_;
  std::unique_ptr<XHold> x_;  // the connection that owns the X selection
};

// The name of a display as the lock file knows it: ":0.0" and ":0" are one
// display; characters that do not belong in a file name are replaced.
std::string DisplayLockName(std::string_view display);

// The user's private folder for the lock: $XDG_RUNTIME_DIR when it is a
// folder of this user's that no one else may write to, else a folder of
// the user's own in the temporary folder, made if missing; nothing when
// neither is safe.
std::optional<std::filesystem::path> PrivateLockFolder(std::string& why);

}  // namespace keyshow
