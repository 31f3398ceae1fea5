// The desktop machine without a display: what a run started where no
// window can be shown does.
#include "machines/desktop/desktop_machine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "services/run_end.hpp"
#include "services/services.hpp"
#include "show/scheduler.hpp"

// The environment is set before each test's machine starts its threads.
// NOLINTBEGIN(concurrency-mt-unsafe)
namespace keyshow {
namespace {

class NoDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
  }
};

TEST_F(NoDisplayTest, WithoutDisplayVariablesGraphicsModeFails) {
  unsetenv("DISPLAY");
  std::ostringstream console;
  DesktopMachine machine(DesktopOptions{.mute = true, .console = &console});
  Picture picture;
  std::string why;
  EXPECT_FALSE(machine.EnterGraphicsMode(picture, why));
  EXPECT_EQ(console.str(),
            "keyshow: no display to play on (DISPLAY and WAYLAND_DISPLAY are not set)\n");
  EXPECT_TRUE(why.empty()) << "the plain line says it all: " << why;
  EXPECT_FALSE(machine.IsInteractive()) << "no window to answer a prompt";
}

TEST_F(NoDisplayTest, ADisplayThatCannotBeOpenedIsNamed) {
  // A display that does not exist: SDL must not fall back to its offscreen
  // driver, which shows nothing, and the plain line names the display.
  setenv("DISPLAY", ":987", 1);
  std::ostringstream console;
  DesktopMachine machine(DesktopOptions{.mute = true, .console = &console});
  Picture picture;
  std::string why;
  EXPECT_FALSE(machine.EnterGraphicsMode(picture, why));
  EXPECT_EQ(console.str(), "keyshow: cannot open the display :987\n");
}

TEST_F(NoDisplayTest, TheShowEndsWithIllegalFunctionCallAndStatusOne) {
  unsetenv("DISPLAY");
  std::ostringstream console;
  std::FILE* trace_file = std::tmpfile();
  ASSERT_NE(trace_file, nullptr);
  DesktopMachine machine(
      DesktopOptions{.mute = true, .trace = fileno(trace_file), .console = &console});
  Services services(machine);
  // The first scene's way into the graphics mode.
  const int status = PlayUntilEnd(services, [&services] { services.screen.SetGraphicsMode(); });
  EXPECT_EQ(status, kExitFatal);
  // One plain line, then the show's own message; no empty line between.
  EXPECT_EQ(console.str(),
            "keyshow: no display to play on (DISPLAY and WAYLAND_DISPLAY are not set)\n"
            "Illegal function call in SetGraphicsMode\n");
  std::rewind(trace_file);
  std::string trace(4096, '\0');
  trace.resize(std::fread(trace.data(), 1, trace.size(), trace_file));
  (void)std::fclose(trace_file);
  EXPECT_NE(trace.find(R"("ev":"end","code":1)"), std::string::npos) << trace;
}

TEST_F(NoDisplayTest, ATraceThatFailsOnTheTimerThreadEndsTheRunWithStatusOne) {
  unsetenv("DISPLAY");
  std::ostringstream console;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  DesktopMachine machine(DesktopOptions{
      .mute = true, .trace = full, .trace_what = "the trace file 'full'", .console = &console});
  Services services(machine);
  // The speaker's lines come from the timer thread: it cannot end the run
  // itself, the show's thread does at its next check.
  std::thread timer([&machine] { machine.Record(Event{.kind = EventKind::kSpeaker, .a = 600}); });
  timer.join();
  const int status = PlayUntilEnd(services, [&services] {
    for (;;) {
      services.CheckBreak();
      services.machine().Idle(IdleFor::kClock);
    }
  });
  EXPECT_EQ(status, kExitFatal);
  EXPECT_EQ(machine.failure(), "cannot write the trace file 'full': No space left on device");
  (void)close(full);
}

TEST(DesktopMachineTest, ClockIsTheLocalTimeOfDayInHundredths) {
  std::ostringstream console;
  DesktopMachine machine(DesktopOptions{.mute = true, .console = &console});
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const TimeOfDay time = machine.ReadTimeOfDay();
  const int expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const int read = time.hours * 3600 + time.minutes * 60 + time.seconds;
  EXPECT_LE(read - expected, 1);  // the second may have turned meanwhile
  EXPECT_GE(read - expected, 0);
  EXPECT_GE(time.hundredths, 0);
  EXPECT_LE(time.hundredths, 99);
}

}  // namespace
}  // namespace keyshow
// NOLINTEND(concurrency-mt-unsafe)
