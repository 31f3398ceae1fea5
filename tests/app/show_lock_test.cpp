// One show at a time: the lock of a user's show on a display.
#include "app/show_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "run_command.hpp"

// The environment is set before anything starts a thread.
// NOLINTBEGIN(concurrency-mt-unsafe)
namespace keyshow {
namespace {

using State = ShowLock::State;

TEST(ShowLock, OneHolderPerDisplayUntilItEnds) {
  const testing::TempDir dir;
  {
    const ShowLock first = ShowLock::Take(dir.path(), ":5");
    ASSERT_EQ(first.state(), State::kTaken) << first.why();
    EXPECT_EQ(ShowLock::Take(dir.path(), ":5").state(), State::kAlreadyRunning);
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
  ASSERT_EQ(lstat(fallback->c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_uid, geteuid());
  EXPECT_EQ(status.st_mode & 077U, 0U);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(PrivateLockFolder(why), fallback);
}

}  // namespace
}  // namespace keyshow
// NOLINTEND(concurrency-mt-unsafe)
