// Writes the trace's lines to a file descriptor.
#pragma once

#include <cstdint>
#include <string>

#include "machine/trace_line.hpp"

namespace keyshow {

// Writes the trace to a file descriptor, one write per line, so that a
// line is never left half written by a signal or by the trace of another
// thread. The first line that cannot be written is the end of the trace:
// nothing more is written, and the reason is kept.
class TraceWriter final : public TraceSink {
 public:
  // cut_partial: on a failed write to a regular file, cut the file back
  // to its last whole line (for files the program opened itself).
  explicit TraceWriter(int fd, bool cut_partial = false);

  // False when the line could not be written whole; error() says why.
  bool Write(std::int64_t t, const Event& event) override;

  [[nodiscard]] bool failed() const { return !error_.empty(); }
  [[nodiscard]] const std::string& error() const override { return error_; }

 private:
  int fd_;
  bool cut_partial_;
  std::int64_t whole_end_ = -1;  // the file's length after the last whole line
  std::string error_;
};

}  // namespace keyshow
