// The window's time limit counts the show's own progress: the wall time of
// its looks, cut where the show did not run and weighted by how freely
// the machine served programs that wanted a processor.
#include "machines/desktop/window_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>

namespace keyshow {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr ProgressClock::Duration kLimit = seconds(5);

// Looks of one length and one load, from the start, until the limit has
// passed: how many it took.
int LooksUntilPassed(ProgressClock::Duration wall, double free_share) {
  ProgressClock clock;
  for (int looks = 1; looks <= 100000; ++looks) {
    clock.Step(wall, free_share);
    if (clock.Passed(kLimit)) {
      return looks;
    }
  }
  return -1;
}

TEST(ProgressClockTest, CountsTheShowsOwnRunningTimeAsFastAsTheMachineServes) {
  struct Case {
    const char* what;
    ProgressClock::Duration wall;
    double free_share;
    int looks;
  };
  const Case cases[] = {
      {"an idle machine: 5 s", milliseconds(100), 1.0, 50},
      {"half the time something waited: 10 s", milliseconds(100), 0.5, 100},
      {"a share out of range is cut to 0 to 1", milliseconds(100), 1.5, 50},
      // However loaded, twelve times the limit of the show's own time.
      {"always something waiting: 60 s", milliseconds(100), 0.0, 600},
      {"a share below 0 is none", milliseconds(100), -1.0, 600},
      // Each look counts 250 ms at most: a show stopped for a minute at a
      // time (SIGSTOP, a suspended laptop) has run only while it looked.
      {"looks a minute apart", seconds(60), 1.0, 20},
      {"late looks, an idle machine", milliseconds(400), 1.0, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LooksUntilPassed(c.wall, c.free_share), c.looks) << c.what;
  }
}

TEST(ProgressClockTest, ALoadThatComesAndGoesCountsOnlyItsFreeTime) {
  ProgressClock clock;
  for (int i = 0; i < 30; ++i) {
    clock.Step(milliseconds(100), 1.0);  // 3 s counted
  }
  for (int i = 0; i < 200; ++i) {
    clock.Step(milliseconds(100), 0.0);  // 20 s of a loaded machine: none
  }
  EXPECT_EQ(clock.counted(), seconds(3));
  EXPECT_EQ(clock.ran(), seconds(23));
  EXPECT_FALSE(clock.Passed(kLimit));
  for (int i = 0; i < 19; ++i) {
    clock.Step(milliseconds(100), 1.0);
  }
  EXPECT_FALSE(clock.Passed(kLimit));
  clock.Step(milliseconds(100), 1.0);
  EXPECT_TRUE(clock.Passed(kLimit));
}

TEST(MachineLoadTest, ReadsTheKernelsFigures) {
  struct Pressure {
    std::string text;
    std::optional<std::int64_t> total;
  };
  const Pressure pressures[] = {
      {"some avg10=0.00 avg60=1.20 avg300=0.84 total=7016844\n"
       "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       7016844},
      {"some avg10=99.00 avg60=98.50 avg300=90.00 total=123456789012\n", 123456789012},
      // The "full" line's total is not the figure.
      {"full avg10=0.00 avg60=0.00 avg300=0.00 total=5\n", std::nullopt},
      {"some avg10=0.00 avg60=0.00 avg300=0.00\nfull total=5\n", std::nullopt},
      {"some avg10=0.00 total=\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Pressure& p : pressures) {
    EXPECT_EQ(ParsePressureTotal(p.text), p.total) << p.text;
  }
  struct Load {
    std::string text;
    std::optional<int> runnable;
  };
  const Load loads[] = {
      {"0.99 0.96 0.63 3/450 12345\n", 3},
      {"12.50 8.00 4.00 17/1022 99\n", 17},
      {"0.99 0.96 0.63\n", std::nullopt},
      {"0.99 0.96 0.63 x/450 1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Load& l : loads) {
    EXPECT_EQ(ParseRunnable(l.text), l.runnable) << l.text;
  }
}

TEST(MachineLoadTest, TheShareIsAlwaysBetweenNoneAndAll) {
  MachineLoad load;
  for (int i = 0; i < 3; ++i) {
    const double share = load.FreeShareSince(milliseconds(100));
    EXPECT_GE(share, 0.0);
    EXPECT_LE(share, 1.0);
  }
}

TEST(WindowWatchTest, TellsOnceTheLimitHasPassedUnlessStoppedFirst) {
  std::promise<void> told;
  std::atomic<int> times{0};
  {
    const WindowWatch watch(milliseconds(200), [&] {
      if (times.fetch_add(1) == 0) {
        told.set_value();
      }
    });
    // Even on a loaded machine within twelve times the limit of its own
    // running time.
    EXPECT_EQ(told.get_future().wait_for(seconds(60)), std::future_status::ready);
  }
  EXPECT_EQ(times.load(), 1);

  std::atomic<bool> early{false};
  {
    const WindowWatch watch(seconds(3600), [&] { early.store(true); });
  }
  EXPECT_FALSE(early.load());
}

}  // namespace
}  // namespace keyshow
