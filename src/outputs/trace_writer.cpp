/*
 * Formats each event as one newline-terminated line and pushes it to the descriptor, with the
 * first error kept in error_ so that later calls return at once.
 */
#include "outputs/trace_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "outputs/error_text.hpp"

namespace keyshow {

TraceWriter::TraceWriter(int fd, bool cut_partial) : fd_(fd), cut_partial_(cut_partial) {
  struct stat info {};
  if (cut_partial_ && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
    // Counts from the current offset, so a cut spares what came before; -1, also lseek's failure
    // value, leaves cutting off.
    whole_end_ = lseek(fd_, 0, SEEK_CUR);
  }
}

bool TraceWriter::Write(std::int64_t t, const Event& event) {
  if (failed()) {
    return false;
  }
  const std::string line = TraceLine(t, event) + '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t written = ::write(fd_, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      error_ = written < 0 ? ErrorText(errno) : "nothing could be written";
      if (whole_end_ >= 0 && done > 0) {
        // A courtesy to whoever reads the trace; the failure is reported either way.
        const int cut = ftruncate(fd_, whole_end_);
        (void)cut;
      }
      return false;
    }
    // A short write goes on with the rest: if 30 of 50 bytes were taken, the next call offers the
    // last 20.
    done += static_cast<std::size_t>(written);
  }
  if (whole_end_ >= 0) {
    whole_end_ += static_cast<std::int64_t>(line.size());
  }
  return true;
}

}  // namespace keyshow
