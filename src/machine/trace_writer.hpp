// Writes the trace: one JSON object a line, numbers written exactly.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "machine/events.hpp"

namespace keyshow {

// The line for one event at time t (units of 1/1193182 s), without the
// line end.
std::string TraceLine(std::int64_t t, const Event& event);

// The shortest decimal form that reads back as the same double (or, for a
// single-precision value, as the same float).
std::string ExactNumber(double value, bool single = false);

class TraceWriter {
 public:
  explicit TraceWriter(std::ostream& out) : out_(out) {}
  void Write(std::int64_t t, const Event& event) {
    out_ << TraceLine(t, event) << '\n';
    out_.flush();
  }

 private:
  std::ostream& out_;
};

}  // namespace keyshow
