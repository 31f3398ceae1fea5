// The end of a desktop run with a real window (Xvfb) and a sound device
// that is slow to answer: the picture goes first, whatever the sound does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "app/x_server.hpp"
#include "machines/desktop/desktop_machine.hpp"

// Last: Xlib's macros (None, Bool) would clash with the test library's names.
#include <X11/Xlib.h>

// The environment is set before the machine starts its threads.
// NOLINTBEGIN(concurrency-mt-unsafe)
namespace keyshow {
namespace {

using namespace std::chrono_literals;

// Waits on a connection of its own until a window of the display is
// destroyed, then calls `then`; gives up after a minute.
class DestroyWatch {
 public:
  DestroyWatch(const std::string& display, std::function<void()> then)
      : then_(std::move(then)), connection_(XOpenDisplay(display.c_str())) {
    if (connection_ == nullptr) {
      return;
    }
    XSelectInput(connection_, DefaultRootWindow(connection_), SubstructureNotifyMask);
    XSync(connection_, False);
    thread_ = std::thread([this] { Watch(); });
  }
  DestroyWatch(const DestroyWatch&) = delete;
  DestroyWatch& operator=(const DestroyWatch&) = delete;
  ~DestroyWatch() {
    if (thread_.joinable()) {
      thread_.join();
    }
    if (connection_ != nullptr) {
      XCloseDisplay(connection_);
    }
  }
  [[nodiscard]] bool watching() const { return connection_ != nullptr; }

 private:
  void Watch() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(connection_) > 0) {
        XEvent event{};
        XNextEvent(connection_, &event);
        if (event.type == DestroyNotify) {
          then_();
          return;
        }
      }
      pollfd ready{ConnectionNumber(connection_), POLLIN, 0};
      (void)poll(&ready, 1, 100);
    }
  }

  std::function<void()> then_;
  ::Display* connection_;
  std::thread thread_;
};

TEST(DesktopMachineEnd, ThePictureGoesBeforeTheSoundDeviceHasClosed) {
  const testing::XServer x;
  if (!x.running()) {
    GTEST_SKIP() << "Xvfb is missing";
  }
  (void)std::signal(SIGPIPE, SIG_IGN);
  // SDL's disk driver opens its file as the device opens: a FIFO that no
  // one reads holds that opening up, as a sound server that does not
  // answer holds up SDL's own.
  std::string folder = ::testing::TempDir() + "keyshow-end-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string fifo = folder + "/sound";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  setenv("DISPLAY", (":" + x.number()).c_str(), 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);

  std::ostringstream console;
  DesktopMachine machine(DesktopOptions{.full_screen = false, .console = &console});
  Picture picture;
  std::string why;
  ASSERT_TRUE(machine.EnterGraphicsMode(picture, why)) << why << console.str();
  // The device thread is in SDL's audio once the subsystem is up, and goes
  // on to open the device, whatever is asked of it meanwhile.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (SDL_WasInit(SDL_INIT_AUDIO) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0U);

  // Once the window is gone, and only then, the device may open: then it
  // closes at once (in tens of milliseconds, also under the sanitizers on
  // two loaded cores), well within the end's wait for it (0.5 s).
  std::atomic<int> reader{-1};
  {
    const DestroyWatch watch(
        ":" + x.number(), [&] { reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    ASSERT_TRUE(watch.watching());
    machine.EndRun(0);
  }
  EXPECT_GE(reader.load(), 0) << "the window was destroyed";
  EXPECT_FALSE(machine.SoundLeftBehind()) << "the end waited for the sound before the picture went";
  if (reader >= 0) {
    close(reader);
  }
  unlink(fifo.c_str());
  rmdir(folder.c_str());
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
}

}  // namespace
}  // namespace keyshow
// NOLINTEND(concurrency-mt-unsafe)
