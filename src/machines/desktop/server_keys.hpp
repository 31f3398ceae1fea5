// The X server's own keys, closed while the show plays in a session of its
// own: the switch to a text console (Ctrl+Alt+F1 to F12), the server kill
// (Ctrl+Alt+Backspace, where the keymap has it) and the keypad's grab and
// video-mode keys do nothing. Their actions are taken out of the display's
// keymap, as XKB's srvrkeys:none option does for the function keys, and
// the keymap is put back as it was at the end. Only this X server's keymap
// changes; no system file is touched.
#pragma once

#include <memory>
#include <string>

namespace keyshow {

class ServerKeysClosed {
 public:
  // Closes the keys on $DISPLAY's X server. A display that is not X, or an
  // X server that keeps its keymap, leaves them as they are: why() says so.
  ServerKeysClosed();
  ~ServerKeysClosed();
  ServerKeysClosed(const ServerKeysClosed&) = delete;
  ServerKeysClosed& operator=(const ServerKeysClosed&) = delete;
  ServerKeysClosed(ServerKeysClosed&&) = delete;
  ServerKeysClosed& operator=(ServerKeysClosed&&) = delete;

  // Why the keys are still open, or "" once they are closed.
  const std::string& why() const { return why_; }

 private:
  struct Keymap;
  struct KeymapFree {
    void operator()(Keymap* keymap) const;
  };
  std::unique_ptr<Keymap, KeymapFree> original_;  // to put back, once it was changed
  std::string why_;
};

}  // namespace keyshow
