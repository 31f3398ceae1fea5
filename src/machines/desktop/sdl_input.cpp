#include "machines/desktop/sdl_input.hpp"

#include <SDL_syswm.h>

#include <algorithm>

namespace keyshow {

namespace {

// The mouse's pointer id; fingers have ids of their own from 0 up.
constexpr int kMouseId = -1;

}  // namespace

PointerEvent SdlInput::Pointer(PointerKind kind, int id, Uint32 window, double x, double y,
                               bool normalized) const {
  int width = width_;
  int height = height_;
  if (SDL_Window* const shown = SDL_GetWindowFromID(window); shown != nullptr) {
    SDL_GetWindowSize(shown, &width, &height);
  }
  if (normalized) {
    x *= width;
    y *= height;
  }
  return PointerEvent{.kind = kind,
                      .id = id,
                      .primary = kind == PointerKind::kMouse || fingers_down_ == 1,
                      .x = x,
                      .y = y,
                      .width = static_cast<double>(width),
                      .height = static_cast<double>(height)};
}

InputRules::Outcome SdlInput::OnEvent(const SDL_Event& event, std::int64_t now) {
  using Outcome = InputRules::Outcome;
  switch (event.type) {
    case SDL_SYSWMEVENT: OnSystemEvent(*event.syswm.msg); break;
    case SDL_KEYDOWN: {
      // Ctrl as it really was at this press, not as a lost release left it.
      const Uint16 mod = ctrl_at_press_.TakeModifiers(event.key.keysym.mod);
      KeyStroke press = PressFor(event.key.keysym.scancode, event.key.keysym.sym, mod);
      press.repeat = event.key.repeat != 0;
      return rules_.OnKeyDown(press, now);
    }
    case SDL_KEYUP:
      rules_.OnKeyUp(PressFor(event.key.keysym.scancode, SDLK_UNKNOWN, 0).place);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        rules_.OnFocusLost();
      }
      break;
    // The mouse events SDL makes of touches come as the touches themselves.
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.which != SDL_TOUCH_MOUSEID) {
        return rules_.OnPointerDown(Pointer(PointerKind::kMouse, kMouseId, event.button.windowID,
                                            event.button.x, event.button.y, false),
                                    now);
      }
      break;
    case SDL_MOUSEMOTION:
      if (event.motion.which != SDL_TOUCH_MOUSEID) {
        rules_.OnPointerMove(Pointer(PointerKind::kMouse, kMouseId, event.motion.windowID,
                                     event.motion.x, event.motion.y, false));
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.which != SDL_TOUCH_MOUSEID) {
        rules_.OnPointerUp(kMouseId);
      }
      break;
    case SDL_FINGERDOWN:
      ++fingers_down_;
      return rules_.OnPointerDown(
          Pointer(PointerKind::kTouch, static_cast<int>(event.tfinger.fingerId),
                  event.tfinger.windowID, event.tfinger.x, event.tfinger.y, true),
          now);
    case SDL_FINGERMOTION:
      rules_.OnPointerMove(Pointer(PointerKind::kTouch, static_cast<int>(event.tfinger.fingerId),
                                   event.tfinger.windowID, event.tfinger.x, event.tfinger.y, true));
      break;
    case SDL_FINGERUP:
      fingers_down_ = std::max(0, fingers_down_ - 1);
      rules_.OnPointerUp(static_cast<int>(event.tfinger.fingerId));
      break;
    default: break;
  }
  return Outcome::kNothing;
}

void SdlInput::OnSystemEvent(const SDL_SysWMmsg& message) {
  ctrl_at_press_.OnSystemEvent(message);
#if defined(SDL_VIDEO_DRIVER_X11)
  if (message.subsystem != SDL_SYSWM_X11) {
    return;
  }
  const XEvent& event = message.msg.x11.event;
  if (event.type == KeymapNotify) {
    // Right after the focus comes: the keys already down.
    rules_.OnFocusGained(PlacesOfXKeymap(event.xkeymap.key_vector));
  } else if (event.type == KeyRelease) {
    // SDL drops the release of a key it never saw go down, such as one
    // held since before the focus and let go before it repeated.
    rules_.OnKeyUp(PlaceOfXKeyCode(event.xkey.keycode));
  }
#endif
}

}  // namespace keyshow
