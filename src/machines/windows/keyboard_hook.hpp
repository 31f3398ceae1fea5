// The low-level keyboard hook that holds the system's own keys for the
// show while it plays full screen and in front (DecideHookedKey says
// which). It runs on a thread of its own, which does nothing else, so
// that it always answers the system in time whatever the show's thread is
// doing; a key it holds back is posted to the show's window instead.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace keyshow {

class KeyboardHook {
 public:
  // The message a held-back key comes in: wParam the virtual-key code,
  // lParam the HookedKeyBits below.
  static constexpr UINT kKeyMessage = WM_APP + 1;
  static constexpr LPARAM kUp = 1 << 8;
  static constexpr LPARAM kExtended = 1 << 9;
  static constexpr LPARAM kAlt = 1 << 10;
  static constexpr LPARAM kCtrl = 1 << 11;
  static constexpr LPARAM kShift = 1 << 12;
  static constexpr LPARAM kScanMask = 0xFF;

  KeyboardHook() = default;
  KeyboardHook(const KeyboardHook&) = delete;
  KeyboardHook& operator=(const KeyboardHook&) = delete;
  ~KeyboardHook() { Remove(); }

  // Installs the hook for the show, whose `window` it is: the keys are
  // held while a window of the show's process is in front, and go to that
  // window. False, with why, when the system refuses the hook.
  bool Install(HWND window, std::string& why);
  void Remove();

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
};

}  // namespace keyshow
