/*
 * Readies the process first, then runs the keyshow command for its exit status.
 */
#include "app/command_line.hpp"
#include "app/process_start.hpp"
#include "services/run_end.hpp"

int main(int argc, char** argv) {
  if (!keyshow::PrepareProcess()) {
    return keyshow::kExitFatal;
  }
  return keyshow::RunKeyshow(argc, argv);
}
