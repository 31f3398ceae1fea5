// One show at a time for each user on each display: a second copy started
// while one plays must not open a window that fights the first for the
// keyboard. The lock is an flock on a file in the user's own runtime
// folder, so that the system releases it however the show ends, a crash
// included; the file itself staying behind blocks nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace keyshow {

class ShowLock {
 public:
  enum class State {
    kTaken,           // this copy holds the lock and may play
    kAlreadyRunning,  // another copy of this user plays on this display
    kNotChecked,      // no safe place for the lock: play without it
  };

  // Takes the lock for `display` in `folder`, which must be the user's own.
  static ShowLock Take(const std::filesystem::path& folder, std::string_view display);
  // Takes the lock for the display the show would open (DISPLAY, or else
  // WAYLAND_DISPLAY) in the user's private folder.
  static ShowLock TakeForThisDisplay();

  ShowLock(ShowLock&& other) noexcept;
  ShowLock& operator=(ShowLock&& other) noexcept;
  ShowLock(const ShowLock&) = delete;
  ShowLock& operator=(const ShowLock&) = delete;
  ~ShowLock();

  [[nodiscard]] State state() const { return state_; }
  // Why the lock was not checked, for a warning.
  [[nodiscard]] const std::string& why() const { return why_; }

 private:
  ShowLock(State state, int fd, std::string why) : state_(state), fd_(fd), why_(std::move(why)) {}
  State state_;
  int fd_;
  std::string why_;
};

// The name of a display as the lock knows it: ":0.0" and ":0" are one
// display; characters that do not belong in a file name are replaced.
std::string DisplayLockName(std::string_view display);

// The user's private folder for the lock: $XDG_RUNTIME_DIR when it is a
// folder of this user's that no one else may write to, else a folder of
// the user's own in the temporary folder, made if missing; nothing when
// neither is safe.
std::optional<std::filesystem::path> PrivateLockFolder(std::string& why);

}  // namespace keyshow
