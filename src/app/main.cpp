#include "app/command_line.hpp"

int main(int argc, char** argv) { return keyshow::RunKeyshow(argc, argv); }
