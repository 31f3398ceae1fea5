// A real X server of the test's own (Xvfb), started on a free display
// number that it reports itself, and stopped with the test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "run_command.hpp"

namespace keyshow::testing {

class XServer {
 public:
  // Two screens; also listening on TCP, so that "localhost:N" reaches it;
  // not reset when its last client goes (it would refuse connections
  // meanwhile).
  XServer() {
    std::array<int, 2> pipe_ends{};
    if (pipe(pipe_ends.data()) != 0) {
      return;
    }
    const std::string fd = std::to_string(pipe_ends[1]);
    std::vector<std::string> args = {"Xvfb",       "-noreset", "-displayfd", fd,
                                     "-listen",    "tcp",      "-screen",    "0",
                                     "320x200x24", "-screen",  "1",          "320x200x24"};
    pid_ = Spawn(args, {.close = {pipe_ends[0]}});
    close(pipe_ends[1]);
    // The number comes once the server accepts connections.
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(pipe_ends[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    close(pipe_ends[0]);
    number_ = number;
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  // Whether it runs; false where Xvfb is missing.
  [[nodiscard]] bool running() const { return pid_ > 0 && !number_.empty(); }
  // The display number, "N".
  [[nodiscard]] const std::string& number() const { return number_; }

 private:
  pid_t pid_ = -1;
  std::string number_;
};

}  // namespace keyshow::testing
