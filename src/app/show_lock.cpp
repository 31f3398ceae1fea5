#include "app/show_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

ShowLock ShowLock::Take(const std::filesystem::path& folder, std::string_view display) {
  const std::filesystem::path file = folder / ("keyshow-" + DisplayLockName(display) + ".lock");
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return {State::kNotChecked, -1, "cannot open " + file.string() + ": " + std::strerror(errno)};
  }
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

ShowLock ShowLock::TakeForThisDisplay() {
  std::string display = EnvironmentValue("DISPLAY");
  if (display.empty()) {
    display = EnvironmentValue("WAYLAND_DISPLAY");
  }
  if (display.empty()) {
    return {State::kNotChecked, -1, {}};  // no display: the show says so itself
  }
  std::string why;
  const std::optional<std::filesystem::path> folder = PrivateLockFolder(why);
  if (!folder) {
    return {State::kNotChecked, -1, why};
  }
  return Take(*folder, display);
}

ShowLock::ShowLock(ShowLock&& other) noexcept
    : state_(other.state_), fd_(std::exchange(other.fd_, -1)), why_(std::move(other.why_)) {}

ShowLock& ShowLock::operator=(ShowLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      close(fd_);
    }
    state_ = other.state_;
    fd_ = std::exchange(other.fd_, -1);
    why_ = std::move(other.why_);
  }
  return *this;
}

ShowLock::~ShowLock() {
  if (fd_ >= 0) {
    close(fd_);  // the lock goes with the last descriptor of the file
  }
}

}  // namespace keyshow
