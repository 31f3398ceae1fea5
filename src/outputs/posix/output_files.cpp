// The output files' system calls on a POSIX system (and the Node build's
// file system, which follows it).
#include "outputs/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "outputs/error_text.hpp"

namespace keyshow {

namespace fs = std::filesystem;

namespace {

// Whether a new file can be made at path: its folder exists and may be
// written in. The reason when not.
std::string NewFileProblem(const fs::path& path) {
  fs::path folder = path.parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    return ErrorText(errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    return ErrorText(ENOTDIR);
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    return ErrorText(errno);
  }
  return {};
}

}  // namespace

FileIdentity IdentityOf(const fs::path& path) {
  fs::path existing = path;
  fs::path rest;
  struct stat info {};
  while (stat(existing.c_str(), &info) != 0) {
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    const fs::path parent = existing.parent_path();
    existing = parent.empty() || parent == existing ? fs::path(".") : parent;
  }
  return FileIdentity{
      .device = info.st_dev, .file = info.st_ino, .rest = rest.lexically_normal().string()};
}

TraceFile::~TraceFile() { (void)Close(); }

std::string TraceFile::Check(const fs::path& path) {
  path_ = path;
  if (path == "-") {
    to_stdout_ = true;
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) {
      return ErrorText(errno);
    }
    fd_ = STDOUT_FILENO;
    return {};
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return errno != ENOENT ? ErrorText(errno) : NewFileProblem(path);
  }
  if (S_ISDIR(info.st_mode)) {
    return ErrorText(EISDIR);
  }
  // Not blocking on a pipe without a reader; the flag goes once it is open.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    return ErrorText(errno);
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  existing_regular_ = S_ISREG(info.st_mode);
  return {};
}

FileIdentity TraceFile::identity() const {
  if (fd_ < 0) {
    return IdentityOf(path_);
  }
  struct stat info {};
  fstat(fd_, &info);
  return FileIdentity{.device = info.st_dev, .file = info.st_ino};
}

std::string TraceFile::Open() {
  if (to_stdout_) {
    return {};
  }
  if (fd_ >= 0) {
    return !existing_regular_ || ftruncate(fd_, 0) == 0 ? "" : ErrorText(errno);
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  return fd_ >= 0 ? "" : ErrorText(errno);
}

std::string TraceFile::Close() {
  const int fd = fd_;
  fd_ = -1;
  if (to_stdout_ || fd < 0 || close(fd) == 0) {
    return {};
  }
  return ErrorText(errno);
}

std::string CheckWavPath(const fs::path& path, fs::path& target) {
  target = path;
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    std::error_code error;
    target = fs::canonical(path, error);
    if (error) {
      // Either nothing is there, or what is there has no name of its own
      // to be replaced beside (/dev/stdout on a pipe).
      if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? "a link to a missing file" : ErrorText(errno);
      }
      return "not a regular file";
    }
  }
  if (stat(target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      return S_ISDIR(info.st_mode) ? ErrorText(EISDIR) : "not a regular file";
    }
    if (access(target.c_str(), W_OK) != 0) {
      return ErrorText(errno);
    }
  } else if (errno != ENOENT) {
    return ErrorText(errno);
  }
  return NewFileProblem(target);
}

}  // namespace keyshow
