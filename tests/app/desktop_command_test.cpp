// The desktop show's command line as a person types it: what it says when
// it cannot play, and the help it gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/show_lock.hpp"
#include "run_command.hpp"
#include "x_server.hpp"

namespace keyshow {
namespace {

using testing::RunKeyshowCommand;

// No Wayland, no runtime folder, no driver chosen: only what the test sets.
// (Under the leak checker, its report of the suppressed leaks of the system's
// libraries is no part of what the program says.)
const std::string kPlainEnvironment =
    "env -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER -u SDL_AUDIODRIVER " +
    testing::ShellWords(testing::SanitizerOptions());

TEST(DesktopCommand, AMissingDisplayIsNamedInOnePlainLine) {
  const auto result = RunKeyshowCommand({"--mute"}, kPlainEnvironment + " DISPLAY=:199");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "keyshow: cannot open the display :199\n"
            "Illegal function call in SetGraphicsMode\n");
  EXPECT_TRUE(result.out.empty());
}

TEST(DesktopCommand, ASecondShowOnTheSameDisplaySaysSoAndOpensNothing) {
  // A Wayland compositor's socket, with no compositor behind it: the lock
  // is checked before anything is opened.
  const testing::TempDir runtime;
  ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
  const int compositor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (runtime.path() / "wayland-9").string();
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  ASSERT_EQ(bind(compositor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const ShowLock first = ShowLock::TakeOnWayland("wayland-9", runtime.path().string());
  ASSERT_EQ(first.state(), ShowLock::State::kTaken) << first.why();
  const std::string environment =
      "env -u DISPLAY " + kPlainEnvironment + " XDG_RUNTIME_DIR='" + runtime.path().string() + "'";
  const auto second = RunKeyshowCommand({"--mute"}, environment + " WAYLAND_DISPLAY=wayland-9");
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "keyshow: the show is already running on this display\n");
  // simulate opens no window and takes no lock.
  EXPECT_EQ(
      RunKeyshowCommand({"simulate", "--rounds", "1"}, environment + " WAYLAND_DISPLAY=wayland-9")
          .status,
      0);
  close(compositor);
}

TEST(DesktopCommand, AFileSizeLimitIsAFailedWriteOfTheTrace) {
  const testing::XServer x;
  if (!x.running()) {
    GTEST_SKIP() << "Xvfb is missing";
  }
  // The trace goes on the end of a file already past the limit (two
  // blocks of 512 bytes), so that its first line cannot be written.
  const testing::TempDir dir;
  const std::string full = (dir.path() / "full.jsonl").string();
  std::ofstream(full) << std::string(4096, '\n');
  const auto result = RunKeyshowCommand(
      {"--window", "--mute", "--trace", "-"},
      "ulimit -f 2 && timeout -s KILL 60 " + kPlainEnvironment + " DISPLAY=:" + x.number(),
      ">>" + testing::ShellQuote(full));
  EXPECT_EQ(result.status, 1) << "a failed write, not the signal";
  EXPECT_EQ(result.err, "keyshow: cannot write the trace to standard output: File too large\n");
}

// Starts the show on X display `display`, its trace in `trace`, with the
// signals as a terminal sends them; its pid.
pid_t StartShow(const std::string& display, const std::filesystem::path& trace) {
  std::vector<std::string> set = testing::SanitizerOptions();
  set.insert(set.end(), {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy"});
  return testing::Spawn(
      {KEYSHOW_BINARY, "--window", "--mute", "--trace", trace.string()},
      {.environment = testing::EnvironmentWith(set, {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"})});
}

TEST(DesktopCommand, SIGINTsInQuickSuccessionEndTheShowOnceAndCleanly) {
  const testing::XServer x;
  if (!x.running()) {
    GTEST_SKIP() << "Xvfb is missing";
  }
  const testing::TempDir dir;
  for (const int gap_ms : {1, 5, 10, 30}) {
    SCOPED_TRACE("SIGINTs " + std::to_string(gap_ms) + " ms apart");
    const std::filesystem::path trace = dir.path() / ("trace-" + std::to_string(gap_ms));
    const pid_t show = StartShow(":" + x.number(), trace);
    ASSERT_GT(show, 0);
    // Playing: its first wait has begun.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testing::ReadWhole(trace).find(R"("ev":"wait")") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One after another until it has ended: some land while it ends,
    // some after.
    int raw = 0;
    pid_t ended = 0;
    for (int i = 0; i < 2000 && ended == 0; ++i) {
      kill(show, SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
      ended = waitpid(show, &raw, WNOHANG);
    }
    if (ended == 0) {
      kill(show, SIGKILL);
      waitpid(show, &raw, 0);
      FAIL() << "the show did not end";
    }
    ASSERT_TRUE(WIFEXITED(raw)) << "killed by signal " << WTERMSIG(raw);
    const std::string text = testing::ReadWhole(trace);
    const std::string last = text.substr(text.rfind('{'));
    EXPECT_EQ(last, R"({"t":)" + last.substr(5, last.find(',') - 5) + R"(,"ev":"end","code":)" +
                        std::to_string(WEXITSTATUS(raw)) + "}\n");
  }
}

TEST(DesktopCommand, HelpSaysWhatEachPartIsFor) {
  const auto help = RunKeyshowCommand({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("virtual machine"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("to test it"), std::string::npos) << help.out;
  const auto simulate_help = RunKeyshowCommand({"simulate", "--help"});
  EXPECT_NE(simulate_help.out.find("--key-at S,S,...  "), std::string::npos) << simulate_help.out;
  EXPECT_EQ(simulate_help.out.find("... ..."), std::string::npos) << simulate_help.out;

  const auto bad = RunKeyshowCommand({"--colour"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("try 'keyshow --help'"), std::string::npos) << bad.err;
  const auto bad_simulate = RunKeyshowCommand({"simulate", "--colour"});
  EXPECT_NE(bad_simulate.err.find("try 'keyshow simulate --help'"), std::string::npos)
      << bad_simulate.err;
}

}  // namespace
}  // namespace keyshow
