/*
 * Opens the show's window and keeps a memory bitmap the size of its client area; a picture is
 * scaled into the bitmap and then copied one to one to the window. RegisterClass must succeed
 * before Open, because the window is created by class name. Present and Paint share EnsureBitmap,
 * Draw and Copy: Present draws afresh each time, while Paint draws only if the bitmap holds no
 * picture yet. The `drawn_` flag carries that between them, and a resize, a new bitmap or Close
 * clears it.
 */
#include "machines/windows/picture_window.hpp"

#include <algorithm>

#include "machine/picture_scaling.hpp"
#include "machines/windows/windows_text.hpp"

namespace keyshow {

namespace {

constexpr const wchar_t* kClassName = L"keyshow.picture";
// The ordinary window's client area at 96 dots an inch, as on the desktop.
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 720;
// Whole nanoseconds, 16'666'666, for a monitor whose rate cannot be read.
constexpr std::int64_t kDefaultRefreshNanos = 1'000'000'000 / 60;

// To be called straight after the call that failed, since a later system call may replace the
// thread's last error.
std::string LastError(const char* what) {
  return std::string(what) + ": " + ErrorCodeText(GetLastError());
}

}  // namespace

// A class that is already registered counts as success, and it keeps the procedure it was first
// registered with.
bool PictureWindow::RegisterClass(WNDPROC procedure, std::string& why) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  // The program's icon, from its resources, if it has one.
  window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(1));
  window_class.hCursor = nullptr;  // hidden over the picture
  // With no brush the system does not erase the client area before a paint, which would flash
  // between pictures.
  window_class.hbrBackground = nullptr;
  window_class.lpszClassName = kClassName;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    why = LastError("the window cannot be opened");
    return false;
  }
  return true;
}

bool PictureWindow::Open(HMONITOR monitor, bool full_screen, void* owner, std::string& why,
                         bool in_front) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info) == FALSE) {
    // If the monitor cannot be queried, the primary screen's size at the origin stands in, and the
    // work area is then the whole screen.
    info.rcMonitor = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    info.rcWork = info.rcMonitor;
  }
  full_screen_ = full_screen;
  // A popup has no frame, so its client area covers the whole of the monitor's rectangle.
  DWORD style = WS_POPUP;
  DWORD extended = WS_EX_APPWINDOW;
  RECT frame = info.rcMonitor;
  if (full_screen) {
    extended |= WS_EX_TOPMOST;
  } else {
    style = WS_OVERLAPPEDWINDOW;
    // The ordinary window at the screen's scale, centred on the work area.
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : USER_DEFAULT_SCREEN_DPI;
    ReleaseDC(nullptr, screen);
    // At 144 dots an inch, for example, the client area is 960 * 144 / 96 = 1440 by 1080.
    RECT client{0, 0, MulDiv(kWindowWidth, dpi, USER_DEFAULT_SCREEN_DPI),
                MulDiv(kWindowHeight, dpi, USER_DEFAULT_SCREEN_DPI)};
    // Grows the rectangle outwards by the frame and title bar, so left and top go negative; only
    // its width and height are used afterwards.
    AdjustWindowRectEx(&client, style, FALSE, extended);
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    const RECT& work = info.rcWork;
    // Where the window is larger than the work area, the 0 keeps its top left corner, and so its
    // title bar, on the screen. With a work area 1920 wide and w = 976, x is 472 from its left.
    const int x = work.left + std::max(0L, (work.right - work.left - w) / 2);
    const int y = work.top + std::max(0L, (work.bottom - work.top - h) / 2);
    frame = RECT{x, y, x + w, y + h};
  }
  window_ = CreateWindowExW(extended, kClassName, L"keyshow", style, frame.left, frame.top,
                            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  if (window_ == nullptr) {
    why = LastError("the window cannot be opened");
    return false;
  }
  // Set only after creation, so the messages sent while the window is being created find 0 here;
  // the window procedure has to cope with that. It is in place before the window is shown.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));  // NOLINT
  if (!in_front) {
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    return true;
  }
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);
  SetFocus(window_);
  return true;
}

void PictureWindow::Close() {
  if (memory_ != nullptr) {
    // A bitmap cannot be deleted while it is selected into a device context, so the context's own
    // object goes back in first.
    SelectObject(memory_, previous_);
    DeleteDC(memory_);
    memory_ = nullptr;
  }
  if (bitmap_ != nullptr) {
    DeleteObject(bitmap_);
    bitmap_ = nullptr;
  }
  // The pixels belonged to the bitmap and went with it.
  pixels_ = nullptr;
  width_ = height_ = 0;
  drawn_ = false;
  if (window_ != nullptr) {
    // Messages sent during destruction then find no owner, which may itself be going away.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    window_ = nullptr;
  }
}

SIZE PictureWindow::Size() const {
  // Stays all zero if the call fails, and EnsureBitmap turns an empty size down.
  RECT client{};
  GetClientRect(window_, &client);
  return SIZE{client.right - client.left, client.bottom - client.top};
}

std::int64_t PictureWindow::RefreshNanos() const {
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  // A frequency of 0 or 1 means the hardware's default rate, not a number of hertz. A real 144
  // gives 6'944'444 ns.
  if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &info) != FALSE &&
      EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode) != FALSE &&
      mode.dmDisplayFrequency > 1) {
    return 1'000'000'000 / static_cast<std::int64_t>(mode.dmDisplayFrequency);
  }
  return kDefaultRefreshNanos;
}

// On false the earlier bitmap and its size are left as they were, and the caller must not draw. A
// minimized window comes here with an empty client area.
bool PictureWindow::EnsureBitmap() {
  const SIZE size = Size();
  if (size.cx <= 0 || size.cy <= 0) {
    return false;
  }
  if (bitmap_ != nullptr && size.cx == width_ && size.cy == height_) {
    return true;
  }
  if (memory_ == nullptr) {
    memory_ = CreateCompatibleDC(nullptr);
    if (memory_ == nullptr) {
      return false;
    }
  }
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = size.cx;
  format.bmiHeader.biHeight = -size.cy;  // top row first
  format.bmiHeader.biPlanes = 1;
  // Four bytes a pixel leave no padding at a row's end, so the stride is the width * 4 that Draw
  // passes.
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory_, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) {
    return false;
  }
  // Selecting the new bitmap releases the old one for deletion. Only the first selection gives
  // back the context's own object, which Close needs later.
  HGDIOBJ old = SelectObject(memory_, bitmap);
  if (bitmap_ != nullptr) {
    DeleteObject(bitmap_);
  } else {
    previous_ = old;
  }
  bitmap_ = bitmap;
  pixels_ = static_cast<std::uint32_t*>(bits);
  width_ = size.cx;
  height_ = size.cy;
  drawn_ = false;
  return true;
}

void PictureWindow::Draw(const Picture& picture) {
  // 0x00RRGGBB is the bitmap's own order of blue, green, red.
  ScalePicture(picture, ShownRgb(picture), PictureArea(width_, height_), width_, height_, pixels_,
               width_ * 4);
  GdiFlush();
  drawn_ = true;
}

void PictureWindow::Copy(HDC target) {
  BitBlt(target, 0, 0, width_, height_, memory_, 0, 0, SRCCOPY);
}

void PictureWindow::Present(const Picture& picture) {
  if (window_ == nullptr || !EnsureBitmap()) {
    return;
  }
  Draw(picture);
  HDC target = GetDC(window_);
  if (target != nullptr) {
    Copy(target);
    ReleaseDC(window_, target);
  }
  // The whole client area is now up to date, so a pending WM_PAINT would only copy it again.
  ValidateRect(window_, nullptr);
}

// BeginPaint and EndPaint run even when there is nothing to copy: without them the area stays
// invalid and WM_PAINT keeps coming. A null picture is fine, as whatever was drawn earlier is
// still copied.
void PictureWindow::Paint(const Picture* picture) {
  PAINTSTRUCT paint{};
  HDC target = BeginPaint(window_, &paint);
  if (target != nullptr && EnsureBitmap()) {
    if (!drawn_ && picture != nullptr) {
      Draw(*picture);
    }
    if (drawn_) {
      Copy(target);
    }
  }
  EndPaint(window_, &paint);
}

// Only the flag changes here; EnsureBitmap compares the sizes itself at the next Present or Paint.
void PictureWindow::Resized() { drawn_ = false; }

void PictureWindow::FitMonitor() {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!full_screen_ ||
      GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info) == FALSE) {
    return;
  }
  const RECT& frame = info.rcMonitor;
  // Moves and sizes the window without taking the focus from another one.
  SetWindowPos(window_, HWND_TOPMOST, frame.left, frame.top, frame.right - frame.left,
               frame.bottom - frame.top, SWP_NOACTIVATE);
}

std::vector<HMONITOR> Monitors() {
  std::vector<HMONITOR> found;
  // The callback runs before EnumDisplayMonitors returns, so the pointer to the local list stays
  // valid throughout.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC /*dc*/, LPRECT /*rect*/, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);  // NOLINT: the list
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));  // NOLINT: EnumDisplayMonitors' own way
  return found;
}

HMONITOR StartingMonitor() {
  HWND front = GetForegroundWindow();
  if (front != nullptr) {
    return MonitorFromWindow(front, MONITOR_DEFAULTTOPRIMARY);
  }
  // The point 0, 0 is the primary monitor's top left corner.
  return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
}

}  // namespace keyshow
