// The output files' system calls on Windows: the C library's descriptors
// on wide-character paths, and a file's identity from its volume and index.
#include "outputs/output_files.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "outputs/error_text.hpp"
#include "outputs/message_text.hpp"

namespace keyshow {

namespace fs = std::filesystem;

namespace {

// The volume and index of an open file.
FileIdentity IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == FALSE) {
    return {};
  }
  return FileIdentity{
      .device = info.dwVolumeSerialNumber,
      .file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow};
}

// The identity of what exists at path (a file or a folder), if anything.
bool IdentityOfExisting(const fs::path& path, FileIdentity& identity) {
  HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  identity = IdentityOfHandle(handle);
  CloseHandle(handle);
  return true;
}

// Whether a new file can be made at path: its folder exists. The reason
// when not.
std::string NewFileProblem(const fs::path& path) {
  fs::path folder = path.parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (!fs::exists(status)) {
    return ErrorText(ENOENT);
  }
  if (!fs::is_directory(status)) {
    return ErrorText(ENOTDIR);
  }
  return {};
}

}  // namespace

FileIdentity IdentityOf(const fs::path& path) {
  fs::path existing = path;
  fs::path rest;
  FileIdentity identity;
  while (!IdentityOfExisting(existing, identity)) {
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    const fs::path parent = existing.parent_path();
    if (parent.empty() || parent == existing) {
      IdentityOfExisting(".", identity);
      break;
    }
    existing = parent;
  }
  identity.rest = PathText(rest.lexically_normal());
  return identity;
}

TraceFile::~TraceFile() { (void)Close(); }

std::string TraceFile::Check(const fs::path& path) {
  path_ = path;
  if (path == "-") {
    to_stdout_ = true;
    if (_get_osfhandle(1) == -1) {
      return ErrorText(EBADF);
    }
    // The lines end in a line feed alone, as on every system.
    _setmode(1, _O_BINARY);
    fd_ = 1;
    return {};
  }
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) {
    return NewFileProblem(path);
  }
  if (fs::is_directory(status)) {
    return ErrorText(EISDIR);
  }
  fd_ = _wopen(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (fd_ < 0) {
    return ErrorText(errno);
  }
  existing_regular_ = fs::is_regular_file(status);
  return {};
}

FileIdentity TraceFile::identity() const {
  if (fd_ < 0) {
    return IdentityOf(path_);
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the C library's handle of the descriptor
  return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)));
}

std::string TraceFile::Open() {
  if (to_stdout_) {
    return {};
  }
  if (fd_ >= 0) {
    return !existing_regular_ || _chsize_s(fd_, 0) == 0 ? "" : ErrorText(errno);
  }
  fd_ = _wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
  return fd_ >= 0 ? "" : ErrorText(errno);
}

std::string TraceFile::Close() {
  const int fd = fd_;
  fd_ = -1;
  if (to_stdout_ || fd < 0 || _close(fd) == 0) {
    return {};
  }
  return ErrorText(errno);
}

std::string CheckWavPath(const fs::path& path, fs::path& target) {
  target = path;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::exists(status)) {
    if (fs::is_directory(status)) {
      return ErrorText(EISDIR);
    }
    if (!fs::is_regular_file(status)) {
      return "not a regular file";
    }
  }
  return NewFileProblem(target);
}

}  // namespace keyshow
