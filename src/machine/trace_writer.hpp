// Writes the trace: one JSON object a line, numbers written exactly.
#pragma once

#include <cstdint>
#include <string>

#include "machine/events.hpp"

namespace keyshow {

// The line for one event at time t (units of 1/1193182 s), without the
// line end.
std::string TraceLine(std::int64_t t, const Event& event);

// The shortest decimal form that reads back as the same double (or, for a
// single-precision value, as the same float).
std::string ExactNumber(double value, bool single = false);

// Writes the trace to a file descriptor, one write per line, so that a
// line is never left half written by a signal or by the trace of another
// thread. The first line that cannot be written is the end of the trace:
// nothing more is written, and the reason is kept.
class TraceWriter {
 public:
  // cut_partial: on a failed write to a regular file, cut the file back
  // to its last whole line (for files the program opened itself).
  explicit TraceWriter(int fd, bool cut_partial = false);

  // False when the line could not be written whole; error() says why.
  bool Write(std::int64_t t, const Event& event);

  [[nodiscard]] bool failed() const { return !error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  int fd_;
  bool cut_partial_;
  std::int64_t whole_end_ = -1;  // the file's length after the last whole line
  std::string error_;
};

}  // namespace keyshow
