// The process's start on a POSIX system (and under Node).
#include "app/process_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace keyshow {

namespace {

// A standard descriptor that the program was started without is taken by
// /dev/null, so that no file the program opens can get its number (a trace
// file as descriptor 2 would receive every line meant for the console). It
// is opened for the other direction only: reading and writing it still fail
// as they would on a closed descriptor, so that output meant for a closed
// standard output is not reported as written.
bool TakeClosedStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    const int flags = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
    // The lower descriptors are open by now, so /dev/null gets this one.
    if (open("/dev/null", flags) != fd) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool PrepareProcess() {
  if (!TakeClosedStandardDescriptors()) {
    return false;
  }
  // A console or a pipe that is closed costs its text, not the run: a
  // failed write reports EPIPE to the writer instead of ending the process.
  (void)std::signal(SIGPIPE, SIG_IGN);
  // So does a file that reaches the size limit (ulimit -f): the write
  // fails with EFBIG, and the run ends with status 1 and the reason.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  return true;
}

}  // namespace keyshow
