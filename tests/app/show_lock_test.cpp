// One show at a time: the lock of a user's show on a display.
#include "app/show_lock.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "run_command.hpp"
#include "x_server.hpp"

// Last: Xlib's macros (None, Bool) would clash with the test library's names.
#include <X11/Xlib.h>

// The environment is set before anything starts a thread.
// NOLINTBEGIN(concurrency-mt-unsafe)
namespace keyshow {
namespace {

using State = ShowLock::State;
using testing::RunKeyshowCommand;

// Every spelling of display N's first screen.
std::vector<std::string> SpellingsOf(const std::string& n) {
  return {":" + n, "unix:" + n, "localhost:" + n, "127.0.0.1:" + n, ":0" + n, ":" + n + ".0"};
}

TEST(ShowLock, OneShowPerXScreenHoweverTheDisplayIsSpelt) {
  const testing::XServer x;
  if (!x.running()) {
    GTEST_SKIP() << "Xvfb is missing";
  }
  {
    // The lock lasts as long as the object that holds it, so it needs a name here; a temporary
    // would let go at the end of its own statement.
    const ShowLock first = ShowLock::TakeOnX(":" + x.number());
    ASSERT_EQ(first.state(), State::kTaken) << first.why();
    for (const std::string& spelling : SpellingsOf(x.number())) {
      EXPECT_EQ(ShowLock::TakeOnX(spelling).state(), State::kAlreadyRunning) << spelling;
    }
    // Screen 1 of the same server has a lock of its own. The file lock that Take makes differs:
    // there ":5" and ":5.1" share one.
    EXPECT_EQ(ShowLock::TakeOnX(":" + x.number() + ".1").state(), State::kTaken)
        << "the server's other screen is another show's";
  }
  // Let go with its holder: every spelling takes it again.
  for (const std::string& spelling : SpellingsOf(x.number())) {
    // Each temporary lets go at the end of its statement. If one did not, the next spelling would
    // find the screen already taken.
    EXPECT_EQ(ShowLock::TakeOnX(spelling).state(), State::kTaken) << spelling;
  }
  // Far above the numbers that servers take for themselves (the lowest
  // free one): another test's server may well be on ":" + number + "9".
  EXPECT_EQ(ShowLock::TakeOnX(":49999").state(), State::kNotChecked)
      << "no such display: the show says so itself";
}

TEST(ShowLock, OfShowsStartedAtOnceExactlyOneTakesTheXScreen) {
  const testing::XServer x;
  if (!x.running()) {
    GTEST_SKIP() << "Xvfb is missing";
  }
  constexpr int kShows = 8;
  std::vector<State> states(kShows);
  {
    std::vector<std::thread> shows;
    shows.reserve(kShows);
    // Empty slots sized beforehand: each thread fills the one at its own index, so the vector
    // itself needs no mutex. The locks stay held here until all threads are joined; a winner that
    // let go early would leave the screen free for a later thread, and two could report kTaken.
    std::vector<std::optional<ShowLock>> locks(kShows);
    for (int i = 0; i < kShows; ++i) {
      shows.emplace_back(
          [&locks, &x, i] { locks[i].emplace(ShowLock::TakeOnX(":" + x.number())); });
    }
    for (std::thread& show : shows) {
      show.join();
    }
    // The states are copied out before the block ends, since its end destroys the locks.
    for (int i = 0; i < kShows; ++i) {
      states[i] = locks[i]->state();
    }
  }
  EXPECT_EQ(std::count(states.begin(), states.end(), State::kTaken), 1);
  // With 8 shows that is 1 taken and 7 refused, which leaves no room for a kNotChecked from a show
  // that lost the race in some other way.
  EXPECT_EQ(std::count(states.begin(), states.end(), State::kAlreadyRunning), kShows - 1);
}

TEST(ShowLock, AShowKilledOnTheSpotLeavesTheXScreenFree) {
  const testing::XServer x;
  if (!x.running()) {
    GTEST_SKIP() << "Xvfb is missing";
  }
  // The child reports through this pipe once its attempt at the lock is over, so the parent does
  // not look at the screen too early.
  std::array<int, 2> ready{};
  ASSERT_EQ(pipe(ready.data()), 0);
  const pid_t show = fork();
  ASSERT_GE(show, 0);
  if (show == 0) {
    const ShowLock lock = ShowLock::TakeOnX(":" + x.number());
    const char taken = lock.state() == State::kTaken ? 'y' : 'n';
    (void)write(ready[1], &taken, 1);
    // The child stays here holding its lock until it is killed. It must not return, or it would go
    // on running the parent's tests.
    for (;;) {
      pause();
    }
  }
  // With the parent's own write end closed, a child that dies before writing makes the read return
  // 0, which fails the check, where it would otherwise block for good.
  close(ready[1]);
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  close(ready[0]);
  EXPECT_EQ(taken, 'y');
  EXPECT_EQ(ShowLock::TakeOnX(":" + x.number()).state(), State::kAlreadyRunning);
  // SIGKILL cannot be caught, so no destructor runs in the child: the lock has to go by the
  // closing of its connection alone.
  kill(show, SIGKILL);
  int status = 0;
  // Reaping the child first makes sure that its descriptors are closed before the screen is tried
  // again.
  waitpid(show, &status, 0);
  // The server drops a selection with its owner's connection.
  EXPECT_EQ(ShowLock::TakeOnX(":" + x.number()).state(), State::kTaken);
}

// Another client of the X server, with a window to own a selection by.
class OtherClient {
 public:
  explicit OtherClient(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
    if (x_ != nullptr) {
      // The window is never mapped, so nothing shows: it exists because a selection is owned by a
      // window.
      window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
    }
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;
  // Closing the connection also ends this client's ownership of any selection, which is what frees
  // the screen when the object goes out of scope.
  ~OtherClient() {
    if (x_ != nullptr) {
      XCloseDisplay(x_);
    }
  }
  [[nodiscard]] bool connected() const { return x_ != nullptr; }
  // Takes the selection even from a present owner, who is told of the loss by an event. Needs
  // connected(), as the display is used unchecked.
  void Own(const char* selection) {
    XSetSelectionOwner(x_, XInternAtom(x_, selection, False), window_, CurrentTime);
    // Xlib buffers requests. XSync sends them and waits until the server has handled them, so the
    // ownership stands when Own returns.
    XSync(x_, False);
  }

 private:
  // Null when the display could not be opened; connected() tells, and the destructor then has
  // nothing to close.
  Display* x_;
  Window window_ = 0;
};

TEST(ShowLock, TheXScreenIsTakenOnlyWhileNoOneOwnsItsSelection) {
  const testing::XServer x;
  if (!x.running()) {
    GTEST_SKIP() << "Xvfb is missing";
  }
  {
    OtherClient other(":" + x.number());
    ASSERT_TRUE(other.connected());
    // This client is no show and takes no ShowLock. Owning the selection of this name is enough to
    // make the screen count as taken.
    other.Own("_KEYSHOW_S0");
    EXPECT_EQ(ShowLock::TakeOnX(":" + x.number()).state(), State::kAlreadyRunning)
        << "another client owns the selection";
  }
  EXPECT_EQ(ShowLock::TakeOnX(":" + x.number()).state(), State::kTaken)
      << "its owner has gone: the server let go of it";
}

TEST(ShowLock, AShowWhoseLockIsTakenOverEndsWithOneLine) {
  const testing::XServer x;
  if (!x.running()) {
    GTEST_SKIP() << "Xvfb is missing";
  }
  const testing::TempDir dir;
  const std::filesystem::path trace = dir.path() / "trace.jsonl";
  // Bounded, should the show play on after all.
  const std::string environment =
      "timeout -s KILL 60 env -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR SDL_AUDIODRIVER=dummy " +
      testing::ShellWords(testing::SanitizerOptions()) + " DISPLAY=:" + x.number();
  // RunKeyshowCommand returns only when the show has ended, so it runs on a thread while this one
  // watches the trace. The launch policy matters: a deferred call would not start before get(),
  // and wait_for would answer "deferred", which ends the loop below at once.
  std::future<testing::CommandResult> show = std::async(std::launch::async, [&] {
    return RunKeyshowCommand({"--window", "--mute", "--trace", trace.string()}, environment);
  });
  // Playing: its first wait has begun.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends when the trace shows a wait, when the show has ended early, or after 60 seconds. The
  // wait_for is also the 10 ms pause between two looks at the trace.
  while (testing::ReadWhole(trace).find(R"("ev":"wait")") == std::string::npos &&
         show.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout &&
         std::chrono::steady_clock::now() < until) {
  }
  OtherClient other(":" + x.number());
  ASSERT_TRUE(other.connected());
  // Takes the selection away from the running show, which has to notice the loss by itself.
  other.Own("_KEYSHOW_S0");
  const testing::CommandResult result = show.get();
  // Status 1 is the show's own ending; a show that played on until `timeout` killed it would give
  // another status.
  EXPECT_EQ(result.status, 1);
  // Standard error is compared whole, so a second line from anywhere fails the test too.
  EXPECT_EQ(result.err,
            "keyshow: another program took over this display's one-show lock, so the show "
            "ended\n");
  EXPECT_NE(testing::ReadWhole(trace).find(R"("ev":"end")"), std::string::npos)
      << "the run ended as runs end";
}

TEST(ShowLock, ASecondShowIsRefusedWhateverItsEnvironmentOrUser) {
  const testing::XServer x;
  if (!x.running()) {
    GTEST_SKIP() << "Xvfb is missing";
  }
  // Held to the end of the test, so each run below meets a screen that is taken.
  const ShowLock first = ShowLock::TakeOnX(":" + x.number());
  ASSERT_EQ(first.state(), State::kTaken) << first.why();
  const testing::TempDir dir;
  const std::filesystem::path runtime = dir.path() / "runtime";
  std::filesystem::create_directory(runtime);
  ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
  std::filesystem::create_directory(dir.path() / "tmp");
  const std::vector<std::string> spellings = SpellingsOf(x.number());
  // Each entry is put last before the program's name. `env` handles its -u options before its
  // assignments, so an XDG_RUNTIME_DIR given here is set again after having been removed, and the
  // empty entry runs without one.
  std::vector<std::string> environments = {"XDG_RUNTIME_DIR=" + runtime.string(),
                                           "",
                                           "TMPDIR=" + (dir.path() / "tmp").string(),
                                           "XDG_RUNTIME_DIR=/nonexistent",
                                           "HOME=/nonexistent",
                                           "XDG_RUNTIME_DIR=" + runtime.string()};
  // Another user runs a copy of the program that it can reach: the checkout
  // may be in a folder of root's own, as /root is.
  const std::filesystem::path copy = dir.path() / "keyshow";
  if (geteuid() == 0) {
    // Root is needed to change user. The closing `env` makes the entry a command that starts
    // whatever follows it, so it fits where the other entries have a plain assignment.
    environments.emplace_back("setpriv --reuid=65534 --regid=65534 --clear-groups env");
    std::filesystem::copy_file(KEYSHOW_BINARY, copy);
    // 0711 lets the other user pass through the folder to a name it knows, without listing it; the
    // copy's 0755 then lets it run the program.
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  }
  const std::string sanitizers =
      testing::ShellWords(testing::SanitizerOptions(geteuid() == 0 ? dir.path() : ""));
  for (std::size_t i = 0; i < environments.size(); ++i) {
    // Six environments meet the six spellings one to one. The seventh, present for root, wraps
    // round: 6 % 6 = 0, the plain ":N".
    const std::string& display = spellings[i % spellings.size()];
    // Bounded, should the second show play after all.
    std::string environment =
        "timeout -s KILL 60 env -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR SDL_AUDIODRIVER=dummy ";
    environment += sanitizers;
    environment += " DISPLAY=" + display + " " + environments[i];
    // rfind with position 0 can match at the start alone, so this asks whether the entry begins
    // with "setpriv".
    const bool other_user = environments[i].rfind("setpriv", 0) == 0;
    // The shell opens the file for standard error before the user is changed, so the other user
    // writes through an inherited descriptor and needs no right to the file's folder.
    const auto second =
        RunKeyshowCommand({"--mute"}, environment, "", other_user ? copy.string() : KEYSHOW_BINARY);
    EXPECT_EQ(second.status, 1) << environment;
    EXPECT_EQ(second.err, "keyshow: the show is already running on this display\n") << environment;
  }
}

// A socket where a compositor would listen.
class WaylandSocket {
 public:
  // Binding makes the socket's file, and that is all there is: nothing listens, so a connection
  // would be refused. The locks under test have to work from the file alone.
  explicit WaylandSocket(const std::filesystem::path& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed first, so that the copy of at most size - 1 bytes keeps a terminating zero. A path
    // too long for sun_path would be cut short.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  WaylandSocket(const WaylandSocket&) = delete;
  WaylandSocket& operator=(const WaylandSocket&) = delete;
  ~WaylandSocket() { close(fd_); }
  // The constructor reports no failure by itself, so a test has to check this before it relies on
  // the socket.
  [[nodiscard]] bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ShowLock, OneShowPerWaylandCompositorHoweverItsSocketIsNamed) {
  const testing::TempDir dir;
  const std::filesystem::path runtime = dir.path() / "runtime";
  std::filesystem::create_directory(runtime);
  ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
  const WaylandSocket compositor(runtime / "wayland-3");
  const WaylandSocket other(runtime / "wayland-4");
  ASSERT_TRUE(compositor.bound() && other.bound());
  std::filesystem::create_directory_symlink(runtime, dir.path() / "linked");
  std::filesystem::create_symlink(runtime / "wayland-3", dir.path() / "socket-link");
  const ShowLock first = ShowLock::TakeOnWayland("wayland-3", runtime.string());
  ASSERT_EQ(first.state(), State::kTaken) << first.why();
  // Relative names are looked up in the folder given with them. Absolute names stand by
  // themselves, which is why they come with an empty folder or one that does not exist. Through
  // either symbolic link the path ends at the same socket.
  const std::vector<std::pair<std::string, std::string>> same = {
      {"wayland-3", runtime.string()},
      {(runtime / "wayland-3").string(), ""},
      {"wayland-3", (dir.path() / "linked").string()},
      {(dir.path() / "linked/../runtime/wayland-3").string(), "/nonexistent"},
      {(dir.path() / "socket-link").string(), ""},
  };
  for (const auto& [name, folder] : same) {
    EXPECT_EQ(ShowLock::TakeOnWayland(name, folder).state(), State::kAlreadyRunning)
        << name << " in " << folder;
  }
  EXPECT_EQ(ShowLock::TakeOnWayland("wayland-4", runtime.string()).state(), State::kTaken)
      << "another compositor";
  EXPECT_EQ(ShowLock::TakeOnWayland("wayland-5", runtime.string()).state(), State::kNotChecked)
      << "no compositor: the show says so itself";
}

TEST(ShowLock, APlantedOrUnsafeWaylandLockIsNeverUsed) {
  // A socket in a folder that others may write to, and one whose lock's
  // name is taken by a fifo (opening it must not hang): the user's own
  // lock stands in for each.
  const testing::TempDir dir;
  const std::filesystem::path shared = dir.path() / "shared";
  const std::filesystem::path planted = dir.path() / "planted";
  const std::filesystem::path runtime = dir.path() / "runtime";
  for (const auto& [folder, mode] : {std::pair{shared, 0777}, {planted, 0700}, {runtime, 0700}}) {
    std::filesystem::create_directory(folder);
    // The mode given at a folder's making is cut by the umask, so it is set here explicitly;
    // otherwise "shared" might not be writable by others at all.
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
  }
  const WaylandSocket in_shared(shared / "wayland-0");
  const WaylandSocket in_planted(planted / "wayland-0");
  ASSERT_TRUE(in_shared.bound() && in_planted.bound());
  // The lock's file name carries the socket's inode number: for inode 4711 it is
  // "keyshow-wayland-4711.lock". The fifo must have exactly that name to stand in the way.
  struct stat socket_status {};
  ASSERT_EQ(stat((planted / "wayland-0").c_str(), &socket_status), 0);
  ASSERT_EQ(
      mkfifo(
          (planted / ("keyshow-wayland-" + std::to_string(socket_status.st_ino) + ".lock")).c_str(),
          0600),
      0);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  for (const std::filesystem::path& folder : {shared, planted}) {
    const std::string socket = (folder / "wayland-0").string();
    const ShowLock first = ShowLock::TakeOnWayland(socket, "");
    EXPECT_EQ(first.state(), State::kTaken) << socket << ": " << first.why();
    EXPECT_EQ(ShowLock::TakeOnWayland(socket, "").state(), State::kAlreadyRunning) << socket;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(runtime),
                          std::filesystem::directory_iterator()),
            2)
      << "the user's own locks stood in";
  // The variable belongs to the whole process; later tests must not inherit a path into this
  // test's folder.
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(ShowLock, OneHolderPerDisplayUntilItEnds) {
  const testing::TempDir dir;
  {
    const ShowLock first = ShowLock::Take(dir.path(), ":5");
    ASSERT_EQ(first.state(), State::kTaken) << first.why();
    EXPECT_EQ(ShowLock::Take(dir.path(), ":5").state(), State::kAlreadyRunning);
    // The file's name comes from the display without its screen number, so ":5.1" leads to
    // "keyshow-:5.lock" as ":5" does.
    EXPECT_EQ(ShowLock::Take(dir.path(), ":5.1").state(), State::kAlreadyRunning)
        << "another screen of the same display";
    EXPECT_EQ(ShowLock::Take(dir.path(), ":6").state(), State::kTaken) << "another display";
  }
  // The file stays behind; it blocks nothing once its holder is gone.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "keyshow-:5.lock"));
  EXPECT_EQ(ShowLock::Take(dir.path(), ":5").state(), State::kTaken);
}

TEST(ShowLock, DisplayNamesMakePlainFileNames) {
  EXPECT_EQ(DisplayLockName(":0"), ":0");
  EXPECT_EQ(DisplayLockName(":0.0"), ":0");
  EXPECT_EQ(DisplayLockName("localhost:10.2"), "localhost:10");
  EXPECT_EQ(DisplayLockName("wayland-0"), "wayland-0");
  EXPECT_EQ(DisplayLockName("/run/user/1000/wayland-1"), "_run_user_1000_wayland-1");
  // The slash is replaced and the dots stay: without a slash the name is one component and cannot
  // lead out of the lock's folder.
  EXPECT_EQ(DisplayLockName("../x"), ".._x");
}

TEST(ShowLock, TheRuntimeFolderIsUsedOnlyWhenItIsPrivate) {
  const testing::TempDir dir;
  const std::filesystem::path runtime = dir.path() / "runtime";
  std::filesystem::create_directory(runtime);
  ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::string why;
  EXPECT_EQ(PrivateLockFolder(why), runtime);

  // A folder others may write to is no place for the lock: the user's own
  // folder in the temporary folder stands in.
  ASSERT_EQ(chmod(runtime.c_str(), 0777), 0);
  const std::optional<std::filesystem::path> fallback = PrivateLockFolder(why);
  ASSERT_TRUE(fallback.has_value()) << why;
  EXPECT_NE(*fallback, runtime);
  struct stat status {};
  // lstat does not follow a link, so a symbolic link in the folder's place would fail the S_ISDIR
  // check.
  ASSERT_EQ(lstat(fallback->c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_uid, geteuid());
  // No right for group or others: 0700 & 077 is 0, while 0750 would leave 050.
  EXPECT_EQ(status.st_mode & 077U, 0U);
  unsetenv("XDG_RUNTIME_DIR");
  // An unset variable gives the same folder as an unfit one. Two shows with different environments
  // must meet in one place, or each would hold a lock of its own.
  EXPECT_EQ(PrivateLockFolder(why), fallback);
}

}  // namespace
}  // namespace keyshow
// NOLINTEND(concurrency-mt-unsafe)
