#include "machines/desktop/server_keys.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace keyshow {

namespace {

// The keymap parts that are changed and put back: each key's symbols and
// actions, with the key types they are laid out by (without them the
// server refuses the symbols).
constexpr unsigned kKeymapParts = XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask;

// X errors are noted, not fatal (Xlib's own handler ends the program).
bool x_error = false;
int NoteXError(Display* /*display*/, XErrorEvent* /*error*/) {
  x_error = true;
  return 0;
}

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

// Takes the server's own keys out of `keymap`: their actions, and their
// symbols, so that they do not come back (a level that switched to
// console 1 gives F1 like the key's first level, as srvrkeys:none has it).
// Returns whether there were any.
bool TakeOutServerKeys(XkbDescPtr keymap) {
  bool any = false;
  for (int key = keymap->min_key_code; key <= keymap->max_key_code; ++key) {
    const int width = XkbKeyGroupsWidth(keymap, key);
    const int count = XkbKeyNumSyms(keymap, key);
    KeySym* symbols = XkbKeySymsPtr(keymap, key);
    XkbAction* actions = XkbKeyHasActions(keymap, key) ? XkbKeyActionsPtr(keymap, key) : nullptr;
    for (int at = 0; at < count; ++at) {
      const bool server_action = actions != nullptr && IsServerAction(actions[at]);
      if (server_action || IsServerSymbol(symbols[at])) {
        if (actions != nullptr) {
          actions[at] = XkbAction{};
          actions[at].type = XkbSA_NoAction;
        }
        symbols[at] = symbols[at - at % width];
        any = true;
      }
    }
  }
  return any;
}

// A connection of its own to $DISPLAY's X server with XKB, for the moment
// of a change only: the show's window has its own.
class XkbConnection {
 public:
  XkbConnection() {
    display_ = XOpenDisplay(nullptr);
    int opcode = 0;
    int event = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (display_ != nullptr &&
        XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor) == False) {
      XCloseDisplay(display_);
      display_ = nullptr;
      no_xkb_ = true;
    }
    if (display_ != nullptr) {
      x_error = false;
      previous_handler_ = XSetErrorHandler(NoteXError);
    }
  }
  ~XkbConnection() {
    if (display_ != nullptr) {
      XSync(display_, False);
      XSetErrorHandler(previous_handler_);
      XCloseDisplay(display_);
    }
  }
  XkbConnection(const XkbConnection&) = delete;
  XkbConnection& operator=(const XkbConnection&) = delete;
  XkbConnection(XkbConnection&&) = delete;
  XkbConnection& operator=(XkbConnection&&) = delete;

  Display* display() const { return display_; }
  bool no_xkb() const { return no_xkb_; }
  XkbDescPtr GetKeymap() const { return XkbGetMap(display_, kKeymapParts, XkbUseCoreKbd); }
  // Sends the keymap's symbols and actions; false after an X error.
  bool SetKeymap(XkbDescPtr keymap) const {
    x_error = false;
    const bool sent = XkbSetMap(display_, kKeymapParts, keymap) == True;
    XSync(display_, False);
    return sent && !x_error;
  }

 private:
  Display* display_ = nullptr;
  bool no_xkb_ = false;
  int (*previous_handler_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace

struct ServerKeysClosed::Keymap {
  XkbDescPtr keys;
};

void ServerKeysClosed::KeymapFree::operator()(Keymap* keymap) const {
  XkbFreeKeyboard(keymap->keys, 0, True);
  delete keymap;  // NOLINT(cppcoreguidelines-owning-memory): made by the unique_ptr's owner
}

ServerKeysClosed::ServerKeysClosed() {
  const XkbConnection x;
  if (x.display() == nullptr) {
    why_ = x.no_xkb() ? "the X server has no XKB" : "no X display";
    return;
  }
  XkbDescPtr original = x.GetKeymap();
  XkbDescPtr closed = x.GetKeymap();
  if (original == nullptr || closed == nullptr) {
    why_ = "cannot read the X server's keymap";
  } else if (!TakeOutServerKeys(closed)) {
    // Nothing to close: the keymap has none of the server's keys.
  } else if (!x.SetKeymap(closed)) {
    why_ = "the X server refused the keymap";
  } else {
    // The server may keep its keymap without a word: look again.
    XkbDescPtr now = x.GetKeymap();
    const bool still_open = now == nullptr || TakeOutServerKeys(now);
    if (now != nullptr) {
      XkbFreeKeyboard(now, 0, True);
    }
    if (still_open) {
      why_ = "the X server kept its keymap";
      x.SetKeymap(original);
    } else {
      original_.reset(new Keymap{original});  // NOLINT(cppcoreguidelines-owning-memory)
      original = nullptr;
    }
  }
  if (original != nullptr) {
    XkbFreeKeyboard(original, 0, True);
  }
  if (closed != nullptr) {
    XkbFreeKeyboard(closed, 0, True);
  }
}

ServerKeysClosed::~ServerKeysClosed() {
  if (original_ != nullptr) {
    // The server may be gone by now (the session ends): nothing to put back.
    const XkbConnection x;
    if (x.display() != nullptr) {
      x.SetKeymap(original_->keys);
    }
  }
}

}  // namespace keyshow
