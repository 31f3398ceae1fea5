// One window of the show on Windows: borderless and topmost over a whole
// monitor, or an ordinary window (--window). It shows the picture as
// every machine does (the largest 4:3 area, nearest pixel, the background
// colour around it), drawn into a bitmap of the window's own size and
// copied to the screen as it is, so that nothing blurs or stretches it.
// The machine keeps one a monitor it plays on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/picture.hpp"

namespace keyshow {

class PictureWindow {
 public:
  PictureWindow() = default;
  PictureWindow(const PictureWindow&) = delete;
  PictureWindow& operator=(const PictureWindow&) = delete;
  ~PictureWindow() { Close(); }

  // The window class, once a process, with the machine's window procedure.
  static bool RegisterClass(WNDPROC procedure, std::string& why);

  // Opens the window full screen on `monitor`, or as an ordinary window
  // on it; `owner` is handed to the window procedure (GWLP_USERDATA). The
  // window is put in front with the keyboard unless `in_front` is false
  // (the show's windows on its other monitors).
  bool Open(HMONITOR monitor, bool full_screen, void* owner, std::string& why,
            bool in_front = true);
  void Close();
  [[nodiscard]] HWND handle() const { return window_; }
  [[nodiscard]] bool full_screen() const { return full_screen_; }

  // Draws the picture and puts it on the screen now.
  void Present(const Picture& picture);
  // WM_PAINT: puts what was drawn last on the screen again.
  void Paint(const Picture* picture);
  // The window's size changed: the next present draws afresh.
  void Resized();
  // Full screen: covers its monitor again, as the monitor is now (its
  // resolution or scale changed).
  void FitMonitor();

  // The client area's size.
  [[nodiscard]] SIZE Size() const;
  // The monitor's refresh, in nanoseconds a frame.
  [[nodiscard]] std::int64_t RefreshNanos() const;

 private:
  // Makes the bitmap the size of the client area, if it is not already.
  bool EnsureBitmap();
  void Draw(const Picture& picture);
  void Copy(HDC target);

  HWND window_ = nullptr;
  bool full_screen_ = false;
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  std::uint32_t* pixels_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool drawn_ = false;
};

// The monitor the show starts on: the one of the window in front (the
// console or the Start menu it was started from), else the primary one.
HMONITOR StartingMonitor();
// Every monitor of the desktop.
std::vector<HMONITOR> Monitors();

}  // namespace keyshow
