#include "machines/desktop/window_watch.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace keyshow {

namespace {

// The start of a small file of the kernel's, or "" when it cannot be read.
std::string ReadStart(const char* path) {
  std::array<char, 256> buffer{};
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    return {};
  }
  const ssize_t got = read(file, buffer.data(), buffer.size());
  close(file);
  return got > 0 ? std::string(buffer.data(), static_cast<std::size_t>(got)) : std::string();
}

template <typename Number>
std::optional<Number> NumberAt(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) {
    return std::nullopt;
  }
  return value;
}

int ProcessorsOfTheShow() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) {
    return 1;
  }
  return std::max(CPU_COUNT(&set), 1);
}

}  // namespace

void ProgressClock::Step(Duration wall, double free_share) {
  const Duration ran = std::clamp(wall, Duration::zero(), Duration(kLongestStep));
  ran_ += ran;
  counted_ +=
      Duration(std::llround(static_cast<double>(ran.count()) * std::clamp(free_share, 0.0, 1.0)));
}

std::optional<std::int64_t> ParsePressureTotal(std::string_view text) {
  // The first line: "some avg10=0.00 avg60=0.00 avg300=0.00 total=12345".
  if (text.substr(0, 5) != "some ") {
    return std::nullopt;
  }
  text = text.substr(0, text.find('\n'));
  const std::size_t at = text.find(" total=");
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return NumberAt<std::int64_t>(text.substr(at + 7));
}

std::optional<int> ParseRunnable(std::string_view text) {
  // Three load averages, then "runnable/all".
  std::size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = text.find(' ', at);
    if (at == std::string_view::npos) {
      return std::nullopt;
    }
    ++at;
  }
  const std::size_t slash = text.find('/', at);
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  return NumberAt<int>(text.substr(at, slash - at));
}

MachineLoad::MachineLoad()
    : stalled_us_(ParsePressureTotal(ReadStart("/proc/pressure/cpu"))),
      processors_(ProcessorsOfTheShow()) {}

double MachineLoad::FreeShareSince(ProgressClock::Duration wall) {
  double free = 1.0;
  // The kernel's own figure, for the whole machine: where the show runs on
  // a few of many processors, their load is spread thin in it.
  if (stalled_us_) {
    const std::optional<std::int64_t> now = ParsePressureTotal(ReadStart("/proc/pressure/cpu"));
    if (now && wall > ProgressClock::Duration::zero()) {
      const double stalled = static_cast<double>(*now - *stalled_us_) * 1000.0;
      free = 1.0 - std::clamp(stalled / static_cast<double>(wall.count()), 0.0, 1.0);
    }
    stalled_us_ = now;
  }
  // The programs that can run now, this watch among them standing for the
  // one the window waits on, share the processors the show may use.
  if (const std::optional<int> runnable = ParseRunnable(ReadStart("/proc/loadavg"))) {
    free = std::min(free, static_cast<double>(processors_) / std::max(*runnable, 1));
  }
  return std::min(free, 1.0);
}

WindowWatch::WindowWatch(ProgressClock::Duration limit, std::function<void()> expired)
    : limit_(limit), expired_(std::move(expired)), thread_([this] { Run(); }) {}

WindowWatch::~WindowWatch() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stop_changed_.notify_all();
  thread_.join();
}

void WindowWatch::Run() {
  MachineLoad load;
  ProgressClock clock;
  auto last = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!stop_changed_.wait_for(lock, ProgressClock::kStep, [this] { return stop_; })) {
    const auto now = std::chrono::steady_clock::now();
    const auto wall = std::chrono::duration_cast<ProgressClock::Duration>(now - last);
    last = now;
    clock.Step(wall, load.FreeShareSince(wall));
    if (clock.Passed(limit_)) {
      lock.unlock();
      expired_();
      return;
    }
  }
}

}  // namespace keyshow
