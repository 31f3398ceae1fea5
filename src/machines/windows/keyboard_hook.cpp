#include "machines/windows/keyboard_hook.hpp"

#include <future>

#include "machines/windows/windows_keys.hpp"
#include "machines/windows/windows_text.hpp"

namespace keyshow {

namespace {

// A window of the show: the hook is on; one hook a process.
std::atomic<HWND> held_for{nullptr};

// The window in front, if it is one of this process's (the show's windows
// on every monitor), else none.
HWND ShowInFront() {
  HWND front = GetForegroundWindow();
  DWORD process = 0;
  if (front == nullptr || GetWindowThreadProcessId(front, &process) == 0 ||
      process != GetCurrentProcessId()) {
    return nullptr;
  }
  return front;
}

bool Down(int vk) { return (static_cast<unsigned>(GetAsyncKeyState(vk)) & 0x8000U) != 0; }

LRESULT CALLBACK HookProc(int code, WPARAM message, LPARAM data) {
  const HWND window = held_for.load(std::memory_order_relaxed);
  if (code != HC_ACTION || window == nullptr) {
    return CallNextHookEx(nullptr, code, message, data);
  }
  const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);  // NOLINT: the hook's data
  const HookedKey hooked = HookedKeyOf(static_cast<unsigned>(message), key.vkCode, key.flags,
                                       Down(VK_MENU), Down(VK_CONTROL));
  const bool up = hooked.up;
  const HWND front = ShowInFront();
  if (DecideHookedKey(hooked, front != nullptr) == HookAction::kPass) {
    return CallNextHookEx(nullptr, code, message, data);
  }
  LPARAM bits = static_cast<LPARAM>(key.scanCode & 0xFFU);
  bits |= up ? KeyboardHook::kUp : 0;
  bits |= (key.flags & LLKHF_EXTENDED) != 0 ? KeyboardHook::kExtended : 0;
  bits |= hooked.alt ? KeyboardHook::kAlt : 0;
  bits |= hooked.ctrl ? KeyboardHook::kCtrl : 0;
  bits |= Down(VK_SHIFT) ? KeyboardHook::kShift : 0;
  PostMessageW(front != nullptr ? front : window, KeyboardHook::kKeyMessage, key.vkCode, bits);
  return 1;  // the system does not act on it
}

}  // namespace

bool KeyboardHook::Install(HWND window, std::string& why) {
  Remove();
  std::promise<std::string> installed;
  std::future<std::string> result = installed.get_future();
  held_for.store(window);
  thread_ = std::thread([this, &installed] {
    thread_id_ = GetCurrentThreadId();
    // A message queue of its own before the hook: the system calls the
    // hook through it.
    MSG message{};
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &HookProc, GetModuleHandleW(nullptr), 0);
    installed.set_value(hook == nullptr ? ErrorCodeText(GetLastError()) : std::string());
    if (hook == nullptr) {
      return;
    }
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      DispatchMessageW(&message);
    }
    UnhookWindowsHookEx(hook);
  });
  why = result.get();  // thread_id_ is set by then
  if (!why.empty()) {
    thread_.join();
    held_for.store(nullptr);
    return false;
  }
  return true;
}

void KeyboardHook::Remove() {
  held_for.store(nullptr);
  if (thread_.joinable()) {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
}

}  // namespace keyshow
