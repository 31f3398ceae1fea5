#include "machines/desktop/server_keys.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace keyshow {

// --- the record's words ----------------------------------------------------

namespace {

constexpr std::uint32_t kRecordMark = 0x4b530001;  // "KS", version 1
// Far above any real keymap's (a few dozen keys on a few keyboards), low
// enough that a planted record costs nothing to read.
constexpr std::uint32_t kMostKeys = 4096;
constexpr std::uint32_t kMostGroups = 4;
constexpr std::uint32_t kMostWidth = 64;
constexpr std::uint32_t kMostDevice = 0x1ff;  // XInput ids, or XKB's core keyboard
constexpr std::uint32_t kMostKey = 255;

// An action's eight bytes as two words, first byte lowest, whatever the
// byte order of the clients that write and read them.
std::uint32_t ActionWord(const std::array<std::uint8_t, 8>& action, std::size_t half) {
  std::uint32_t word = 0;
  for (std::size_t i = 4; i-- > 0;) {
    word = (word << 8U) | action.at(half * 4 + i);
  }
  return word;
}

void SetActionWord(std::array<std::uint8_t, 8>& action, std::size_t half, std::uint32_t word) {
  for (std::size_t i = 0; i < 4; ++i) {
    action.at(half * 4 + i) = static_cast<std::uint8_t>(word & 0xffU);
    word >>= 8U;
  }
}

// Reads the words in order; past the end every read fails.
class WordReader {
 public:
  explicit WordReader(const std::vector<std::uint32_t>& words) : words_(words) {}
  bool Read(std::uint32_t& word) {
    if (at_ >= words_.size()) {
      return false;
    }
    word = words_[at_++];
    return true;
  }
  bool ReadAtMost(std::uint32_t& word, std::uint32_t most) { return Read(word) && word <= most; }
  [[nodiscard]] bool AtEnd() const { return at_ == words_.size(); }

 private:
  const std::vector<std::uint32_t>& words_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::uint32_t> EncodeClosedKeys(const std::vector<ClosedKey>& keys) {
  std::vector<std::uint32_t> words = {kRecordMark, static_cast<std::uint32_t>(keys.size())};
  for (const ClosedKey& key : keys) {
    words.insert(words.end(), {key.device, key.key, key.width, key.groups});
    words.insert(words.end(), key.types.begin(), key.types.end());
    words.push_back(static_cast<std::uint32_t>(key.symbols.size()));
    words.insert(words.end(), key.symbols.begin(), key.symbols.end());
    words.push_back(static_cast<std::uint32_t>(key.taken.size()));
    for (const ClosedKey::Slot& slot : key.taken) {
      words.insert(words.end(),
                   {slot.at, slot.symbol, ActionWord(slot.action, 0), ActionWord(slot.action, 1)});
    }
  }
  return words;
}

std::optional<std::vector<ClosedKey>> DecodeClosedKeys(const std::vector<std::uint32_t>& words) {
  WordReader in(words);
  std::uint32_t mark = 0;
  std::uint32_t count = 0;
  if (!in.Read(mark) || mark != kRecordMark || !in.ReadAtMost(count, kMostKeys)) {
    return std::nullopt;
  }
  std::vector<ClosedKey> keys(count);
  for (ClosedKey& key : keys) {
    std::uint32_t symbols = 0;
    std::uint32_t taken = 0;
    if (!in.ReadAtMost(key.device, kMostDevice) || !in.ReadAtMost(key.key, kMostKey) ||
        !in.ReadAtMost(key.width, kMostWidth) || !in.ReadAtMost(key.groups, kMostGroups)) {
      return std::nullopt;
    }
    for (std::uint32_t& type : key.types) {
      if (!in.ReadAtMost(type, UCHAR_MAX)) {
        return std::nullopt;
      }
    }
    if (!in.Read(symbols) || symbols != key.width * key.groups) {
      return std::nullopt;
    }
    key.symbols.resize(symbols);
    for (std::uint32_t& symbol : key.symbols) {
      if (!in.Read(symbol)) {
        return std::nullopt;
      }
    }
    if (!in.ReadAtMost(taken, symbols)) {
      return std::nullopt;
    }
    key.taken.resize(taken);
    for (ClosedKey::Slot& slot : key.taken) {
      std::uint32_t low = 0;
      std::uint32_t high = 0;
      if (!in.Read(slot.at) || slot.at >= symbols || !in.Read(slot.symbol) || !in.Read(low) ||
          !in.Read(high)) {
        return std::nullopt;
      }
      SetActionWord(slot.action, 0, low);
      SetActionWord(slot.action, 1, high);
    }
  }
  if (!in.AtEnd()) {
    return std::nullopt;
  }
  return keys;
}

// --- the keys in a keymap ------------------------------------------------

namespace {

// The keymap parts that are changed and put back: each key's symbols and
// actions, with the key types they are laid out by (without them the
// server refuses the symbols).
constexpr unsigned kKeymapParts = XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask;

// An action that is the X server's own: a console or screen switch, the
// server kill, and the server's private ones (grab breaking, video modes).
bool IsServerAction(const XkbAction& action) {
  return action.type == XkbSA_SwitchScreen || action.type == XkbSA_Terminate ||
         action.type == XkbSA_XFree86Private;
}

// A symbol the server gives such an action to whenever it works a key's
// actions out again (after a client changes the key's symbols).
bool IsServerSymbol(KeySym symbol) {
  return symbol == XK_Terminate_Server ||
         (symbol >= XF86XK_Switch_VT_1 && symbol <= XF86XK_Switch_VT_12) ||
         (symbol >= XF86XK_Ungrab && symbol <= XF86XK_LogGrabInfo);
}

std::array<std::uint8_t, 8> ActionBytes(const XkbAction& action) {
  std::array<std::uint8_t, 8> bytes{};
  static_assert(sizeof(XkbAction) == bytes.size());
  std::memcpy(bytes.data(), &action, bytes.size());
  return bytes;
}

struct KeymapFree {
  void operator()(XkbDescRec* keymap) const { XkbFreeKeyboard(keymap, 0, True); }
};
using Keymap = std::unique_ptr<XkbDescRec, KeymapFree>;

bool HasKey(XkbDescPtr keymap, std::uint32_t key) {
  return key >= keymap->min_key_code && key <= keymap->max_key_code;
}

// A key as it is now in `keymap`, without what was taken out.
ClosedKey Shape(XkbDescPtr keymap, std::uint32_t device, int key) {
  ClosedKey shape;
  shape.device = device;
  shape.key = static_cast<std::uint32_t>(key);
  shape.width = XkbKeyGroupsWidth(keymap, key);
  shape.groups = XkbKeyNumGroups(keymap, key);
  for (std::uint32_t group = 0; group < shape.groups && group < shape.types.size(); ++group) {
    shape.types.at(group) = XkbKeyKeyTypeIndex(keymap, key, group);
  }
  const KeySym* symbols = XkbKeySymsPtr(keymap, key);
  for (int at = 0; at < XkbKeyNumSyms(keymap, key); ++at) {
    shape.symbols.push_back(static_cast<std::uint32_t>(symbols[at]));
  }
  return shape;
}

// Whether the key is still as the show closed it: the same key types and
// symbols, and none of the server's actions where it took them out.
bool StillClosed(XkbDescPtr keymap, const ClosedKey& closed) {
  if (!HasKey(keymap, closed.key)) {
    return false;
  }
  const int key = static_cast<int>(closed.key);
  ClosedKey now = Shape(keymap, closed.device, key);
  if (now.width != closed.width || now.groups != closed.groups || now.types != closed.types ||
      now.symbols != closed.symbols) {
    return false;
  }
  // The server works a slot's action out again from its new symbol (the
  // keypad's mouse keys): only the server's own actions count.
  const XkbAction* actions =
      XkbKeyHasActions(keymap, key) ? XkbKeyActionsPtr(keymap, key) : nullptr;
  return actions == nullptr || std::none_of(closed.taken.begin(), closed.taken.end(),
                                            [actions](const ClosedKey::Slot& slot) {
                                              return IsServerAction(actions[slot.at]);
                                            });
}

// Takes the server's own keys out of `keymap`: their actions, and their
// symbols, so that they do not come back (a level that switched to
// console 1 gives F1 like the key's first level, as srvrkeys:none has it).
// Returns what it took out, a record for each key.
std::vector<ClosedKey> TakeOutServerKeys(XkbDescPtr keymap, std::uint32_t device) {
  std::vector<ClosedKey> closed;
  for (int key = keymap->min_key_code; key <= keymap->max_key_code; ++key) {
    const int width = XkbKeyGroupsWidth(keymap, key);
    const int count = XkbKeyNumSyms(keymap, key);
    KeySym* symbols = XkbKeySymsPtr(keymap, key);
    XkbAction* actions = XkbKeyHasActions(keymap, key) ? XkbKeyActionsPtr(keymap, key) : nullptr;
    std::vector<ClosedKey::Slot> taken;
    for (int at = 0; at < count; ++at) {
      const bool server_action = actions != nullptr && IsServerAction(actions[at]);
      if (server_action || IsServerSymbol(symbols[at])) {
        ClosedKey::Slot slot{.at = static_cast<std::uint32_t>(at),
                             .symbol = static_cast<std::uint32_t>(symbols[at])};
        if (actions != nullptr) {
          slot.action = ActionBytes(actions[at]);
          actions[at] = XkbAction{};
          actions[at].type = XkbSA_NoAction;
        }
        symbols[at] = symbols[at - at % width];
        taken.push_back(slot);
      }
    }
    if (!taken.empty()) {
      closed.push_back(Shape(keymap, device, key));
      closed.back().taken = std::move(taken);
    }
  }
  return closed;
}

// Puts back what the show took out of a key that is still as it left it.
void PutBack(XkbDescPtr keymap, const ClosedKey& closed) {
  const int key = static_cast<int>(closed.key);
  const bool any_action = std::any_of(
      closed.taken.begin(), closed.taken.end(),
      [](const ClosedKey::Slot& slot) { return slot.action != std::array<std::uint8_t, 8>{}; });
  XkbAction* actions = XkbKeyHasActions(keymap, key) ? XkbKeyActionsPtr(keymap, key) : nullptr;
  if (actions == nullptr && any_action) {
    actions = XkbResizeKeyActions(keymap, key, XkbKeyNumSyms(keymap, key));
  }
  KeySym* symbols = XkbKeySymsPtr(keymap, key);
  for (const ClosedKey::Slot& slot : closed.taken) {
    symbols[slot.at] = slot.symbol;
    if (actions != nullptr) {
      std::memcpy(&actions[slot.at], slot.action.data(), slot.action.size());
    }
  }
}

// --- the helper process --------------------------------------------------

// X errors are noted, not fatal (Xlib's own handler ends the program).
bool x_error = false;
int NoteXError(Display* /*display*/, XErrorEvent* /*error*/) {
  x_error = true;
  return 0;
}
// A server that is gone has no keymap left to put back.
int ServerGone(Display* /*display*/) { _exit(0); }

// The helper's work on its own connection to the show's X server: the
// keymaps of every keyboard there, the record on the first screen's root
// window, and a selection for each screen whose show holds the keys closed.
class KeyGuard {
 public:
  // "" once connected, or why not.
  std::string Connect() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      return "no X display";
    }
    XSetErrorHandler(NoteXError);
    XSetIOErrorHandler(ServerGone);
    int opcode = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &opcode, &xkb_event_, &error, &major, &minor) == False) {
      return "the X server has no XKB";
    }
    int xi_event = 0;
    major = 2;
    minor = 0;
    xi2_ = XQueryExtension(display_, "XInputExtension", &xi_opcode_, &xi_event, &error) == True &&
           XIQueryVersion(display_, &major, &minor) == Success;
    record_ = XInternAtom(display_, "_KEYSHOW_SERVER_KEYS", False);
    const int screens = ScreenCount(display_);
    for (int screen = 0; screen < screens; ++screen) {
      sessions_.push_back(
          XInternAtom(display_, ("_KEYSHOW_SESSION_S" + std::to_string(screen)).c_str(), False));
    }
    screen_ = DefaultScreen(display_);
    if (xi2_) {
      // A keyboard plugged in, or attached to the core keyboard.
      std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
      XISetMask(bits.data(), XI_HierarchyChanged);
      XIEventMask mask{
          .deviceid = XIAllDevices, .mask_len = static_cast<int>(bits.size()), .mask = bits.data()};
      XISelectEvents(display_, RootWindow(display_, 0), &mask, 1);
    }
    return {};
  }

  [[nodiscard]] int fd() const { return ConnectionNumber(display_); }

  // Marks this screen's show as one that holds the keys closed, and closes
  // them; "" once closed, or why they stay open.
  std::string Start() {
    const Grab grab(display_);
    XSetSelectionOwner(display_, sessions_.at(static_cast<std::size_t>(screen_)),
                       RootWindow(display_, screen_), CurrentTime);
    const Pass pass = Close();
    if (!pass.why.empty() || pass.kept_open) {
      // Half closed is no use: what was closed opens again, and the show
      // says why.
      PutBackAll(pass.fresh);
      Record(pass.record);
      return pass.why.empty() ? "the X server kept its keymap" : pass.why;
    }
    return {};
  }

  // Takes the queued events; closes the keys again after a keymap changed
  // (the helper's own changes come back as events too, and change nothing).
  void Dispatch() {
    while (TakeEvents()) {
      const Grab grab(display_);
      Close();
    }
  }

  // The show has ended: opens the keys again unless another show on the
  // server still holds them closed.
  void End() {
    const Grab grab(display_);
    XSync(display_, False);
    TakeEvents();  // a newer show on this screen may have taken the mark
    bool others = false;
    for (std::size_t screen = 0; screen < sessions_.size(); ++screen) {
      const bool mine = static_cast<int>(screen) == screen_ && !mark_lost_;
      others = others || (!mine && XGetSelectionOwner(display_, sessions_[screen]) != None);
    }
    if (!others) {
      PutBackAll(ReadRecord());
      XDeleteProperty(display_, RootWindow(display_, 0), record_);
    }
    if (!mark_lost_) {
      XSetSelectionOwner(display_, sessions_.at(static_cast<std::size_t>(screen_)), None,
                         CurrentTime);
    }
  }

 private:
  // The server serves no one else meanwhile: a layout change cannot fall
  // between reading a keymap and writing it back, and two shows' helpers
  // take turns with the record.
  class Grab {
   public:
    explicit Grab(Display* display) : display_(display) { XGrabServer(display_); }
    ~Grab() {
      XUngrabServer(display_);
      XSync(display_, False);
    }
    Grab(const Grab&) = delete;
    Grab& operator=(const Grab&) = delete;
    Grab(Grab&&) = delete;
    Grab& operator=(Grab&&) = delete;

   private:
    Display* display_;
  };

  struct Pass {
    std::string why;                // the server refused a keymap
    bool kept_open = false;         // or took it and kept the keys open
    std::vector<ClosedKey> record;  // the record before the pass
    std::vector<ClosedKey> fresh;   // what this pass closed
  };

  // Whether the events so far changed a keymap or the keyboards.
  bool TakeEvents() {
    bool changed = false;
    while (XPending(display_) > 0) {
      XEvent event{};
      XNextEvent(display_, &event);
      if (event.type == xkb_event_) {
        const int kind = reinterpret_cast<XkbAnyEvent&>(event).xkb_type;  // NOLINT
        changed = changed || kind == XkbNewKeyboardNotify || kind == XkbMapNotify;
      } else if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
        changed = changed || event.xcookie.evtype == XI_HierarchyChanged;
      } else if (event.type == SelectionClear &&
                 event.xselectionclear.selection ==
                     sessions_.at(static_cast<std::size_t>(screen_))) {
        mark_lost_ = true;
      }
    }
    return changed;
  }

  // A device that has keys, each with a keymap of its own, read.
  struct Keyboard {
    std::uint32_t device = 0;
    // A master keyboard's keymap is handed on to the keyboards attached to
    // it whenever it is written: those are written again after it, each
    // with its own layout. Its own is a copy of the last one typed on.
    bool master = false;
    std::uint32_t group = 0;  // the master keyboard it belongs with (its own id for one)
    Keymap keymap;
    bool write = false;
  };

  // Every keyboard, its keymap read; masters first.
  std::vector<Keyboard> Keyboards() {
    std::vector<Keyboard> keyboards;
    if (!xi2_) {
      keyboards.push_back(Keyboard{.device = XkbUseCoreKbd});
    } else {
      int count = 0;
      XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
      std::vector<std::pair<int, int>> pointers;  // a master pointer's keyboard
      for (int i = 0; i < count; ++i) {
        if (info[i].use == XIMasterKeyboard) {
          pointers.emplace_back(info[i].attachment, info[i].deviceid);
        }
      }
      for (int i = 0; i < count; ++i) {
        const bool keys =
            std::any_of(info[i].classes, info[i].classes + info[i].num_classes,
                        [](const XIAnyClassInfo* c) { return c->type == XIKeyClass; });
        if (!keys) {
          continue;
        }
        Keyboard keyboard{.device = static_cast<std::uint32_t>(info[i].deviceid),
                          .master = info[i].use == XIMasterKeyboard};
        if (keyboard.master || info[i].use == XISlaveKeyboard) {
          keyboard.group =
              static_cast<std::uint32_t>(keyboard.master ? info[i].deviceid : info[i].attachment);
        } else if (info[i].use == XISlavePointer) {
          // A pointer with keys goes with its master pointer's keyboard.
          for (const auto& [pointer, master] : pointers) {
            if (pointer == info[i].attachment) {
              keyboard.group = static_cast<std::uint32_t>(master);
            }
          }
        }
        keyboards.push_back(std::move(keyboard));
      }
      if (info != nullptr) {
        XIFreeDeviceInfo(info);
      }
      std::stable_partition(keyboards.begin(), keyboards.end(),
                            [](const Keyboard& k) { return k.master; });
    }
    for (Keyboard& keyboard : keyboards) {
      keyboard.keymap = ReadKeymap(keyboard.device);
    }
    return keyboards;
  }

  // Writes the keyboards marked so, masters first, and then again the
  // keyboards a written master handed its keymap on to. A keyboard that
  // does not take it is noted in `refused`.
  void WriteKeyboards(std::vector<Keyboard>& keyboards, std::vector<std::uint32_t>& refused) {
    for (const Keyboard& keyboard : keyboards) {
      if (keyboard.master && keyboard.write) {
        for (Keyboard& other : keyboards) {
          other.write = other.write || (!other.master && other.group == keyboard.device);
        }
      }
    }
    for (Keyboard& keyboard : keyboards) {
      if (keyboard.write && keyboard.keymap != nullptr && !WriteKeymap(keyboard.keymap.get())) {
        refused.push_back(keyboard.device);
      }
    }
  }

  [[nodiscard]] bool Refuses(std::uint32_t device) const {
    return std::find(refusing_.begin(), refusing_.end(), device) != refusing_.end();
  }

  Keymap ReadKeymap(std::uint32_t device) {
    return Keymap(XkbGetMap(display_, kKeymapParts, device));
  }

  // Sends the keymap's symbols and actions to the device it was read
  // from; false after an X error.
  bool WriteKeymap(XkbDescPtr keymap) {
    x_error = false;
    const bool sent = XkbSetMap(display_, kKeymapParts, keymap) == True;
    XSync(display_, False);
    return sent && !x_error;
  }

  std::vector<ClosedKey> ReadRecord() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::vector<std::uint32_t> words;
    // Longer than any record this program writes: read as none.
    constexpr long kMostWords = 1L << 16;
    if (XGetWindowProperty(display_, RootWindow(display_, 0), record_, 0, kMostWords, False,
                           XA_CARDINAL, &type, &format, &items, &left, &data) == Success &&
        type == XA_CARDINAL && format == 32 && left == 0) {
      // Xlib hands 32-bit items over as longs.
      const auto* longs = reinterpret_cast<const unsigned long*>(data);  // NOLINT
      for (unsigned long i = 0; i < items; ++i) {
        words.push_back(static_cast<std::uint32_t>(longs[i]));
      }
    }
    if (data != nullptr) {
      XFree(data);
    }
    return DecodeClosedKeys(words).value_or(std::vector<ClosedKey>{});
  }

  void Record(const std::vector<ClosedKey>& keys) {
    if (keys.empty()) {
      XDeleteProperty(display_, RootWindow(display_, 0), record_);
      return;
    }
    const std::vector<std::uint32_t> words = EncodeClosedKeys(keys);
    const std::vector<unsigned long> longs(words.begin(), words.end());
    XChangeProperty(display_, RootWindow(display_, 0), record_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(longs.data()),  // NOLINT
                    static_cast<int>(longs.size()));
  }

  // Closes every keyboard's server keys and brings the record up to date:
  // a key still as a show closed it keeps its entry, a key opened again
  // (a new layout) gets a new one, and the rest is dropped.
  Pass Close() {
    Pass pass;
    pass.record = ReadRecord();
    std::vector<Keyboard> keyboards = Keyboards();
    std::vector<ClosedKey> record;
    std::vector<std::uint32_t> closing;
    for (Keyboard& keyboard : keyboards) {
      XkbSelectEvents(display_, keyboard.device, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                      XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
      if (keyboard.keymap == nullptr) {
        continue;
      }
      XkbDescPtr keymap = keyboard.keymap.get();
      std::vector<ClosedKey> kept;
      for (const ClosedKey& closed : pass.record) {
        if (closed.device == keyboard.device && StillClosed(keymap, closed)) {
          kept.push_back(closed);
        }
      }
      std::vector<ClosedKey> taken;
      if (!Refuses(keyboard.device)) {
        taken = TakeOutServerKeys(keymap, keyboard.device);
      }
      keyboard.write = !taken.empty();
      if (keyboard.write) {
        closing.push_back(keyboard.device);
      }
      pass.fresh.insert(pass.fresh.end(), taken.begin(), taken.end());
      for (ClosedKey& closed : taken) {
        // A key already closed that opened in another slot keeps both.
        const auto before = std::find_if(kept.begin(), kept.end(),
                                         [&](const ClosedKey& k) { return k.key == closed.key; });
        if (before != kept.end()) {
          closed.taken.insert(closed.taken.begin(), before->taken.begin(), before->taken.end());
          kept.erase(before);
        }
      }
      record.insert(record.end(), kept.begin(), kept.end());
      record.insert(record.end(), taken.begin(), taken.end());
    }
    std::vector<std::uint32_t> refused;
    WriteKeyboards(keyboards, refused);
    if (!refused.empty()) {
      pass.why = "the X server refused the keymap";
    }
    // The server may keep its keymap without a word: look again.
    for (const std::uint32_t device : closing) {
      const Keymap now = ReadKeymap(device);
      if (now == nullptr || !TakeOutServerKeys(now.get(), device).empty()) {
        pass.kept_open = true;
        refused.push_back(device);
      }
    }
    refusing_.insert(refusing_.end(), refused.begin(), refused.end());
    // What did not close stays out of the record.
    const auto failed = [&refused](const ClosedKey& closed) {
      return std::find(refused.begin(), refused.end(), closed.device) != refused.end();
    };
    record.erase(std::remove_if(record.begin(), record.end(), failed), record.end());
    pass.fresh.erase(std::remove_if(pass.fresh.begin(), pass.fresh.end(), failed),
                     pass.fresh.end());
    if (EncodeClosedKeys(record) != EncodeClosedKeys(pass.record)) {
      Record(record);
    }
    return pass;
  }

  // Puts back what the record says was taken out, where the keys are still
  // as a show left them. A master keyboard that has since copied another
  // keyboard's keymap gets what that keyboard gets.
  void PutBackAll(const std::vector<ClosedKey>& record) {
    std::vector<Keyboard> keyboards = Keyboards();
    const auto fits = [&record](XkbDescPtr keymap, std::uint32_t device) {
      std::vector<ClosedKey> keys;
      for (const ClosedKey& closed : record) {
        if (closed.device == device) {
          if (!StillClosed(keymap, closed)) {
            return std::vector<ClosedKey>{};
          }
          keys.push_back(closed);
        }
      }
      return keys;
    };
    for (Keyboard& keyboard : keyboards) {
      if (keyboard.keymap == nullptr) {
        continue;
      }
      XkbDescPtr keymap = keyboard.keymap.get();
      std::vector<ClosedKey> keys;
      for (const ClosedKey& closed : record) {
        if (closed.device == keyboard.device && StillClosed(keymap, closed)) {
          keys.push_back(closed);
        }
      }
      for (const Keyboard& other : keyboards) {
        if (keys.empty() && keyboard.master && !other.master && other.group == keyboard.device) {
          keys = fits(keymap, other.device);
        }
      }
      for (const ClosedKey& closed : keys) {
        PutBack(keymap, closed);
      }
      keyboard.write = !keys.empty();
    }
    std::vector<std::uint32_t> refused;
    WriteKeyboards(keyboards, refused);
  }

  Display* display_ = nullptr;
  int xkb_event_ = 0;
  bool xi2_ = false;
  int xi_opcode_ = -1;
  Atom record_ = None;
  std::vector<Atom> sessions_;  // one selection for each screen
  int screen_ = 0;
  bool mark_lost_ = false;  // a newer show on this screen took its selection
  // Keyboards whose keymap did not take the change: not tried again, or
  // each try's own change would call for the next.
  std::vector<std::uint32_t> refusing_;
};

// Writes the whole text; false once the other end is gone.
bool WriteAll(int fd, std::string text) {
  while (!text.empty()) {
    const ssize_t written = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    text.erase(0, static_cast<std::size_t>(written));
  }
  return true;
}

// The helper process: closes the keys, says so on `pipe` in one line (empty,
// or why they stay open), keeps them closed until the pipe closes, then
// opens them again.
[[noreturn]] void Guard(int pipe) {
  // Its own process group, deaf to the terminal's and the session's
  // signals: it ends when the show has ended, once the keys are open.
  setpgid(0, 0);
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
    std::signal(signal, SIG_IGN);  // NOLINT(cert-err33-c): nothing to do when it fails
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of the show's is held open: not its X connections (a lock the
  // server drops with them), its trace, nor standard output (a pipe whose
  // reader waits for its end).
  const int null =
      open("/dev/null", O_RDWR | O_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
  }
  const int kept = 3;
  if (pipe != kept) {
    dup2(pipe, kept);
  }
  if (close_range(kept + 1, UINT_MAX, 0) != 0) {
    for (int fd = kept + 1; fd < 1024; ++fd) {
      close(fd);
    }
  }
  pipe = kept;

  KeyGuard guard;
  std::string why = guard.Connect();
  if (why.empty()) {
    why = guard.Start();
  }
  if (!WriteAll(pipe, why + "\n") || !why.empty()) {
    _exit(0);
  }
  for (;;) {
    guard.Dispatch();
    std::array<pollfd, 2> watched{pollfd{.fd = pipe, .events = POLLIN, .revents = 0},
                                  pollfd{.fd = guard.fd(), .events = POLLIN, .revents = 0}};
    if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
      break;
    }
    if (watched[0].revents != 0) {
      char c = 0;
      if (recv(pipe, &c, 1, 0) <= 0) {
        break;  // the show has ended
      }
    }
  }
  guard.End();
  _exit(0);
}

// How long the show waits for the helper's word at the start, and for its
// end at the end; past that, a hung X server holds up only the helper.
constexpr int kAnswerMilliseconds = 10'000;
constexpr int kEndMilliseconds = 5'000;

// Reads a line from `fd` within `milliseconds`; false if none came whole
// (`ended` says whether the other end closed).
bool ReadLine(int fd, int milliseconds, std::string& line, bool& ended) {
  ended = false;
  for (;;) {
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = poll(&watched, 1, milliseconds);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return false;
    }
    char c = 0;
    const ssize_t got = recv(fd, &c, 1, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      ended = true;
      return false;
    }
    if (c == '\n') {
      return true;
    }
    line += c;
  }
}

}  // namespace

ServerKeysClosed::ServerKeysClosed() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    why_ = "no X display";
    return;
  }
  std::array<int, 2> ends{};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    why_ = std::string("cannot start the keys' helper: ") + std::strerror(errno);
    return;
  }
  // Never in place of a closed standard stream, where the show's own
  // writes would go to the helper.
  for (int& end : ends) {
    if (end <= STDERR_FILENO) {
      const int moved = fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      close(end);
      end = moved;
    }
  }
  if (ends[0] < 0 || ends[1] < 0) {
    why_ = std::string("cannot start the keys' helper: ") + std::strerror(errno);
    for (const int end : ends) {
      if (end >= 0) {
        close(end);
      }
    }
    return;
  }
  // Made before the show starts any thread: the helper is a copy of a
  // process with one.
  helper_ = fork();
  if (helper_ == 0) {
    close(ends[0]);
    Guard(ends[1]);
  }
  close(ends[1]);
  if (helper_ < 0) {
    why_ = std::string("cannot start the keys' helper: ") + std::strerror(errno);
    close(ends[0]);
    return;
  }
  pipe_ = ends[0];
  std::string line;
  bool ended = false;
  if (ReadLine(pipe_, kAnswerMilliseconds, line, ended)) {
    why_ = line;
  } else {
    why_ = ended ? "the keys' helper ended" : "the X server did not answer";
  }
}

ServerKeysClosed::~ServerKeysClosed() {
  if (helper_ <= 0) {
    return;
  }
  // The helper opens the keys once its pipe closes; the show waits for it
  // (a while at most), so that they are open when the program returns.
  shutdown(pipe_, SHUT_WR);
  std::string ignored;
  bool ended = false;
  while (!ended && ReadLine(pipe_, kEndMilliseconds, ignored, ended)) {
  }
  close(pipe_);
  int status = 0;
  waitpid(helper_, &status, ended ? 0 : WNOHANG);
}

}  // namespace keyshow
