// Runs the built keyshow program as a user would, and collects what it
// printed and its exit status.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace keyshow::testing {

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of its own for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keyshow-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs `keyshow ARGS...` in a shell, each argument quoted; optional
// environment settings go before it (NAME=value).
inline CommandResult RunKeyshowCommand(const std::vector<std::string>& args,
                                       const std::string& environment = "") {
  const TempDir dir;
  // Built by appending in place: GCC 12 at -O3 reports a false -Wrestrict
  // for some chains of std::string operator+.
  std::string command = environment;
  const auto add_quoted = [&command](const std::string& text) {
    command += " '";
    for (const char c : text) {
      if (c == '\'') {
        command += "'\\''";
      } else {
        command += c;
      }
    }
    command += '\'';
  };
  add_quoted(KEYSHOW_BINARY);
  for (const std::string& arg : args) {
    add_quoted(arg);
  }
  command += " </dev/null >";
  add_quoted((dir.path() / "out").string());
  command += " 2>";
  add_quoted((dir.path() / "err").string());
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
