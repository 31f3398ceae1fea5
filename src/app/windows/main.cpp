// The program's entry on Windows: the command line as the system has it,
// in UTF-16, handed on as UTF-8 as everywhere else.
#include <windows.h>

#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/process_start.hpp"
#include "services/run_end.hpp"

namespace {

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) {
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  }
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (!keyshow::PrepareProcess()) {
    return keyshow::kExitFatal;
  }
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(Utf8(argv[i]));
  }
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  return keyshow::RunKeyshow(argc, pointers.data());
}
