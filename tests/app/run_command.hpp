// Runs the built keyshow program as a user would, and collects what it
// printed and its exit status.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files.hpp"

namespace keyshow::testing {

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A text quoted for the shell. Built by appending in place: GCC 12 at -O3
// reports a false -Wrestrict for some chains of std::string operator+.
inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// Runs `keyshow ARGS...` in a shell, each argument quoted; optional
// environment settings go before it (NAME=value). Standard output is read
// back, unless `stdout_to` redirects it elsewhere (">/dev/full", ">&-").
// `program` is the built program unless a copy of it is to run instead.
inline CommandResult RunKeyshowCommand(const std::vector<std::string>& args,
                                       const std::string& environment = "",
                                       const std::string& stdout_to = "",
                                       const std::string& program = KEYSHOW_BINARY) {
  const TempDir dir;
  std::string command = environment;
  command += ' ';
  command += ShellQuote(program);
  for (const std::string& arg : args) {
    command += ' ';
    command += ShellQuote(arg);
  }
  command += " </dev/null ";
  if (stdout_to.empty()) {
    command += '>';
    command += ShellQuote((dir.path() / "out").string());
  } else {
    command += stdout_to;
  }
  command += " 2>";
  command += ShellQuote((dir.path() / "err").string());
  // The test's own command line, run from one thread.
  // NOLINTNEXTLINE(cert-env33-c,concurrency-mt-unsafe)
  const int raw = std::system(command.c_str());
  CommandResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = ReadWhole(dir.path() / "out");
  result.err = ReadWhole(dir.path() / "err");
  return result;
}

}  // namespace keyshow::testing
