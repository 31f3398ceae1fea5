// Runs the built keyshow program as a user would, and collects what it
// printed and its exit status; starts programs beside the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "files.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace keyshow::testing {

// How Spawn starts a program.
struct SpawnOptions {
  // NAME=value for each variable, in place of the test's own environment
  // (EnvironmentWith); empty: the test's own.
  std::vector<std::string> environment;
  // Standard output and error: these files, made anew; empty: the test's own.
  std::filesystem::path out;
  std::filesystem::path err = "/dev/null";
  // Descriptors the program must not keep (a pipe's other end).
  std::vector<int> close;
};

// The test's own environment with `set` (NAME=value) in place and `unset`
// (names) gone.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                                const std::vector<std::string>& unset = {}) {
  std::vector<std::string> environment = set;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    const std::string name = text.substr(0, text.find('='));
    bool kept = true;
    for (const std::string& other : set) {
      kept = kept && other.substr(0, other.find('=')) != name;
    }
    for (const std::string& other : unset) {
      kept = kept && other != name;
    }
    if (kept) {
      environment.push_back(text);
    }
  }
  return environment;
}

// The sanitizers' options (NAME=value) for a program started with an
// environment of its own: the test's (CTest gives the sanitized builds the
// suppressions of the system libraries' own leaks and races), and the leak
// checker's list of what it suppressed left out of what the program says.
// For a program that runs as another user, who may not reach the checkout,
// the suppressions' files are copied into `readable` first.
inline std::vector<std::string> SanitizerOptions(const std::filesystem::path& readable = {}) {
  std::vector<std::string> options;
  for (const char* name : {"LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the test's own thread
    const char* value = std::getenv(name);
    std::string text = value == nullptr ? "" : value;
    const std::string key = "suppressions=";
    if (const std::size_t at = text.find(key); at != std::string::npos && !readable.empty()) {
      const std::size_t end = std::min(text.find(':', at), text.size());
      const std::filesystem::path file = text.substr(at + key.size(), end - at - key.size());
      const std::filesystem::path copy = readable / file.filename();
      std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::permissions(copy, std::filesystem::perms(0644));
      text.replace(at + key.size(), end - at - key.size(), copy.string());
    }
    if (std::string(name) == "LSAN_OPTIONS") {
      text += text.empty() ? "print_suppressions=0" : ":print_suppressions=0";
    }
    if (!text.empty()) {
      options.push_back(std::string(name) + "=" + text);
    }
  }
  return options;
}

// Starts `args` (the program, a path or a name on the PATH, then its
// arguments) with nothing to read on standard input and the signals as a
// terminal sends them, even where the test's own runner ignores some of
// them. Its pid, or -1.
inline pid_t Spawn(std::vector<std::string> args, SpawnOptions options = {}) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : options.environment) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : options.close) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!options.out.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!options.err.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(),
                                   options.environment.empty() ? environ : envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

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

// Words for the shell, each quoted, one space apart.
inline std::string ShellWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    text += text.empty() ? "" : " ";
    text += ShellQuote(word);
  }
  return text;
}

// Only in the test programs that run the built program (the machines'
// own tests start an X server with the helpers above, and nothing else).
#ifdef KEYSHOW_BINARY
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
#endif

}  // namespace keyshow::testing
