// The show on the desktop machine: a real window, sound and keyboard.
#pragma once

#include <filesystem>

namespace keyshow {

struct DesktopSettings {
  bool window = false;  // a resizable window instead of full screen
  bool mute = false;    // no sound; the tone player still times everything
  // A file for the trace of the run, "-" for standard output, or empty.
  std::filesystem::path trace;
  // The show's own login session: the X server's own keys (the console
  // switch, the server kill) are closed while it plays.
  bool session = false;
};

// Plays the show and returns its exit status.
int ShowOnDesktop(const DesktopSettings& settings);

}  // namespace keyshow
