// The X server's own keys, closed while the show plays in a session of its
// own: the switch to a text console (Ctrl+Alt+F1 to F12), the server kill
// (Ctrl+Alt+Backspace, where the keymap has it) and the keypad's grab and
// video-mode keys do nothing. Their actions are taken out of every keyboard's
// keymap on the display's X server, as XKB's srvrkeys:none option does for
// the function keys; only this X server's keymaps change, no system file.
//
// A small helper process does the work and outlives the show: it keeps the
// keys closed whenever a keymap changes while the show plays (a layout
// switch, a keyboard plugged in), and when the show ends, however it ends
// (a crash and SIGKILL included: it sees its pipe close), it puts back into
// the keymaps the server has then only what was taken out, so that a layout
// chosen meanwhile stays. What was taken out is kept on the server itself,
// shared by the shows on its screens: the keys open again when the last of
// them ends.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keyshow {

class ServerKeysClosed {
 public:
  // Closes the keys on $DISPLAY's X server. A display that is not X, or an
  // X server that keeps its keymap, leaves them as they are: why() says so.
  ServerKeysClosed();
  // Opens them again, unless another show on the same server still plays.
  ~ServerKeysClosed();
  ServerKeysClosed(const ServerKeysClosed&) = delete;
  ServerKeysClosed& operator=(const ServerKeysClosed&) = delete;
  ServerKeysClosed(ServerKeysClosed&&) = delete;
  ServerKeysClosed& operator=(ServerKeysClosed&&) = delete;

  // Why the keys are still open, or "" once they are closed.
  const std::string& why() const { return why_; }

 private:
  pid_t helper_ = -1;
  int pipe_ = -1;  // to the helper; it ends its watch when this closes
  std::string why_;
};

// One key as the show closed it on one keyboard, and what it took out: the
// record kept on the X server. A key is put back only while it is still as
// the show left it (same key types, same symbols, no server action in the
// taken slots); a keymap loaded since has its own keys.
struct ClosedKey {
  struct Slot {
    std::uint32_t at = 0;                  // index among the key's symbols
    std::uint32_t symbol = 0;              // what the slot had
    std::array<std::uint8_t, 8> action{};  // and its XKB action, as the server sends it
    bool operator==(const Slot&) const = default;
  };
  std::uint32_t device = 0;              // XInput device id
  std::uint32_t key = 0;                 // key code
  std::uint32_t width = 0;               // symbols a group
  std::array<std::uint32_t, 4> types{};  // the key type of each group, by index
  std::uint32_t groups = 0;
  std::vector<std::uint32_t> symbols;  // all the key's symbols, as closed
  std::vector<Slot> taken;
  bool operator==(const ClosedKey&) const = default;
};

// The record as the words of an X property, and back. Any client may write
// the property: anything that is not a whole, well-formed record reads as
// nothing (nullopt).
std::vector<std::uint32_t> EncodeClosedKeys(const std::vector<ClosedKey>& keys);
std::optional<std::vector<ClosedKey>> DecodeClosedKeys(const std::vector<std::uint32_t>& words);

}  // namespace keyshow
