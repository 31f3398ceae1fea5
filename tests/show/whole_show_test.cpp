// Long runs of the whole show on the virtual machine, with keys at random
// moments, also while scenes play.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "harness.hpp"
#include "show/scheduler.hpp"

namespace keyshow {
namespace {

using testing::Seconds;

// Filled in while the show runs. Row 0 of the transitions stands for "before the first round", and
// time_went_back stays true once set, so a single step backwards is not lost.
struct Tally {
  std::array<std::array<int, 10>, 10> transitions{};
  std::array<int, 10> rounds{};
  int repeats = 0;
  int ends = 0;
  int end_code = -1;
  std::int64_t last_t = 0;
  bool time_went_back = false;
};

TEST(WholeShow, ThousandsOfRoundsFollowTheRulesAndEndCleanly) {
  constexpr int kRounds = 5000;
  // The starts are midnight, noon, three seconds before midnight and 09:15:33.33. The show seeds
  // from the clock, so each also gives a different seed.
  for (const std::int64_t start : {0LL, 4320000LL, 8640000LL - 300, 3333333LL}) {
    VirtualOptions options;
    options.start_hundredths = start;
    options.break_at_round = kRounds;
    options.key_delay = Seconds(1.0);
    // No event list is kept over such a long run; the callback below counts events as they happen.
    options.keep_events = false;
    // A key every 0.7 s on average, at random moments, whatever is playing.
    std::mt19937 random(static_cast<std::uint32_t>(start) + 1U);
    // The distribution takes a rate, so 1 / 0.7 gives gaps with a mean of 0.7 s. Summing the gaps
    // puts the key times in rising order.
    std::exponential_distribution<double> gap(1.0 / 0.7);
    double at = 0;
    for (int i = 0; i < kRounds * 3; ++i) {
      at += gap(random);
      options.keys_at.push_back(Seconds(at));
    }
    Tally tally;
    SceneNumber last = 0;
    // The callback refers to tally and last, so both must outlive the machine, and it has to be
    // set before the machine is built from these options.
    options.on_event = [&](std::int64_t t, const Event& event) {
      tally.time_went_back = tally.time_went_back || t < tally.last_t;
      tally.last_t = t;
      if (event.kind == EventKind::kRound) {
        const auto n = static_cast<SceneNumber>(event.a);
        tally.repeats += n == last ? 1 : 0;
        // at() throws if a scene number falls outside 0 to 9, instead of writing beyond the table.
        ++tally.transitions.at(static_cast<std::size_t>(last)).at(static_cast<std::size_t>(n));
        ++tally.rounds.at(static_cast<std::size_t>(n));
        last = n;
      } else if (event.kind == EventKind::kEnd) {
        ++tally.ends;
        tally.end_code = static_cast<int>(event.a);
      }
    };
    VirtualMachine machine(options);
    Services services(machine);
    const int code = PlayShow(services);

    EXPECT_EQ(code, 0) << start;
    EXPECT_EQ(tally.ends, 1) << start;
    EXPECT_EQ(tally.end_code, 0) << start;
    EXPECT_FALSE(tally.time_went_back) << start;
    EXPECT_EQ(tally.repeats, 0) << start;
    int total = 0;
    for (int n = 1; n <= 9; ++n) {
      total += tally.rounds.at(static_cast<std::size_t>(n));
      // Scene 9 is not required to appear, since it needs an 8 drawn straight after an 8, but it
      // does count towards the total.
      if (n <= 8) {
        EXPECT_GT(tally.rounds.at(static_cast<std::size_t>(n)), 0) << n;
      }
    }
    EXPECT_EQ(total, kRounds) << start;
    // After k from 1 to 7, k + 1 comes twice as often as each other scene.
    for (int k = 1; k <= 7; ++k) {
      const auto& row = tally.transitions.at(static_cast<std::size_t>(k));
      int others = 0;
      for (int to = 1; to <= 8; ++to) {
        // Leaving out k and k + 1 keeps six scenes with one eighth each, hence the division by 6
        // below. The next scene has two eighths, so the ratio should be near 2.
        if (to != k && to != k + 1) others += row.at(static_cast<std::size_t>(to));
      }
      const double next = row.at(static_cast<std::size_t>(k) + 1);
      const double each_other = others / 6.0;
      // The margin is wide because a row holds only some hundreds of rounds, so the counts scatter
      // noticeably.
      EXPECT_NEAR(next / each_other, 2.0, 0.6) << "after " << k << " from " << start;
      EXPECT_EQ(row.at(9), 0) << "9 follows only 8";
    }
  }
}

}  // namespace
}  // namespace keyshow
