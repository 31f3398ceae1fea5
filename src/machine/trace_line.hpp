// The trace's lines: one JSON object a line, numbers written exactly, and
// the place a machine hands them to.
#pragma once

#include <cstdint>
#include <string>

#include "machine/events.hpp"

namespace keyshow {

// The line for one event at time t (units of 1/1193182 s), without the
// line end.
std::string TraceLine(std::int64_t t, const Event& event);

// The shortest decimal form that reads back as the same double (or, for a
// single-precision value, as the same float), as "%g" writes it; whole
// numbers below 10^15 as integers.
std::string ExactNumber(double value, bool single = false);

// Where a run's trace goes, line by line (a file, in the outputs).
class TraceSink {
 public:
  // False when the line could not be written whole; error() says why.
  virtual bool Write(std::int64_t t, const Event& event) = 0;
  [[nodiscard]] virtual const std::string& error() const = 0;

 protected:
  ~TraceSink() = default;
};

}  // namespace keyshow
