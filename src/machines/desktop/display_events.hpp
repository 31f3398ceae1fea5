// What the display tells the desktop machine as it handles the window
// system's events; the input itself goes to the input rules.
#pragma once

#include "machine/input_rules.hpp"

namespace keyshow {

class DisplayEvents {
 public:
  DisplayEvents() = default;
  DisplayEvents(const DisplayEvents&) = delete;
  DisplayEvents& operator=(const DisplayEvents&) = delete;

  // The user asked to close a window of the show (or the session ends).
  virtual void OnCloseAsked() = 0;
  // A window of the show is on the screen, or may be: it needs a picture.
  virtual void OnShown() = 0;
  // A window lost its picture, changed its size or came new: present again.
  virtual void OnRedraw() = 0;
  // The show got the keyboard (in any of its windows) or lost it.
  virtual void OnKeyboardFocus(bool focused) = 0;
  // What an input event did, once the input rules had it.
  virtual void OnInput(InputRules::Outcome outcome) = 0;
  // The connection to the display is gone (the compositor ended).
  virtual void OnDisplayLost() = 0;
  // The display makes windows for monitors that came while the show plays
  // (true), and is done (false). Each waits in SDL, with no limit of its
  // own, until the window manager maps it.
  virtual void OnWindowsMaking(bool making) = 0;

 protected:
  ~DisplayEvents() = default;
};

}  // namespace keyshow
