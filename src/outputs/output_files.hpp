// The system's side of a run's output files: what a path reaches, and the
// trace's and the WAV's files checked before anything is made. Each system
// supplies its own outputs/<system>/output_files.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace keyshow {

// What a path reaches, to tell whether two outputs name one file: the file
// itself when it exists, otherwise the nearest folder above it that exists
// and the rest of the path.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::string rest;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::filesystem::path& path);

// The trace's file: standard output, an existing file opened when checked
// without emptying it (so that nothing changes before every output has
// passed), or a new file made when opened.
class TraceFile {
 public:
  TraceFile() = default;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  // A file of its own is closed.
  ~TraceFile();

  // Checks that the trace can be written at `path` ("-": standard output)
  // and changes nothing: "" or the reason it cannot.
  std::string Check(const std::filesystem::path& path);
  // What the checked trace reaches.
  [[nodiscard]] FileIdentity identity() const;
  [[nodiscard]] bool to_standard_output() const { return to_stdout_; }

  // Empties the existing file or makes the new one: "" or the reason.
  std::string Open();
  // The descriptor the trace is written to, once open.
  [[nodiscard]] int descriptor() const { return fd_; }
  // Closes a file of its own: "" or the reason its last could not be
  // written.
  std::string Close();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool to_stdout_ = false;
  bool existing_regular_ = false;
};

// Checks that the WAV can be written at `path` and changes nothing: it is
// written beside the file it replaces, so that file must be a regular file
// that may be written, and a link is followed to its file. "" or the
// reason; `target` is the file that will be replaced or made.
std::string CheckWavPath(const std::filesystem::path& path, std::filesystem::path& target);

}  // namespace keyshow
