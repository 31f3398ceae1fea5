// Output through a queue of its own, to a pipe whose reader stops: the
// writer never waits, nothing is lost silently, and the end is bounded.
#include "machines/desktop/queued_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

namespace keyshow {
namespace {

using namespace std::chrono_literals;

// A pipe whose buffer is already full, as a reader leaves it that has
// stopped reading: the next write to it would wait.
class StalledPipe {
 public:
  StalledPipe() {
    (void)std::signal(SIGPIPE, SIG_IGN);  // as the program has it
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
      return;
    }
    read_ = ends[0];
    write_ = ends[1];
    const int flags = fcntl(write_, F_GETFL);
    (void)fcntl(write_, F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '-');
    while (::write(write_, filler.data(), filler.size()) > 0) {
      filled_ += filler.size();
    }
    (void)fcntl(write_, F_SETFL, flags);
  }
  StalledPipe(const StalledPipe&) = delete;
  StalledPipe& operator=(const StalledPipe&) = delete;
  ~StalledPipe() {
    CloseReadEnd();
    CloseWriteEnd();
  }

  [[nodiscard]] int write_end() const { return write_; }
  // The write end now belongs to the output, which closes it.
  int GiveWriteEnd() { return std::exchange(write_, -1); }
  void CloseWriteEnd() {
    if (write_ >= 0) {
      close(std::exchange(write_, -1));
    }
  }
  void CloseReadEnd() {
    if (read_ >= 0) {
      close(read_);
      read_ = -1;
    }
  }

  // Everything after the filler, until the write end is closed.
  [[nodiscard]] std::string ReadToEnd() const {
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
      const ssize_t got = read(read_, buffer.data(), buffer.size());
      if (got <= 0) {
        break;
      }
      text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return text.substr(std::min(filled_, text.size()));
  }

 private:
  int read_ = -1;
  int write_ = -1;
  std::size_t filled_ = 0;
};

std::string Line(int n) { return "{\"n\":" + std::to_string(n) + "}\n"; }

TEST(QueuedOutput, AReaderThatStopsHoldsUpNoWriterAndGetsEveryLineInOrderOnceItReads) {
  StalledPipe pipe;
  ASSERT_GE(pipe.write_end(), 0);
  QueuedOutput output(pipe.GiveWriteEnd(), QueuedOutput::Options{.own_descriptor = true});
  // Far more than the pipe holds; each write returns at once.
  std::string expected;
  for (int n = 0; n < 20000; ++n) {
    ASSERT_TRUE(output.Write(Line(n)));
    expected += Line(n);
  }
  std::string read;
  std::thread reader([&] { read = pipe.ReadToEnd(); });
  EXPECT_TRUE(output.Finish(30s)) << output.error();
  reader.join();
  EXPECT_EQ(read, expected);
  EXPECT_EQ(output.error(), "");
}

TEST(QueuedOutput, PastItsBoundTheOutputFailsAndWhatWasQueuedIsStillWritten) {
  StalledPipe pipe;
  ASSERT_GE(pipe.write_end(), 0);
  std::atomic<int> told{0};
  QueuedOutput output(
      pipe.GiveWriteEnd(),
      QueuedOutput::Options{.bound = 8192, .own_descriptor = true, .on_failure = [&] { ++told; }});
  std::string expected;
  int n = 0;
  while (output.Write(Line(n))) {
    expected += Line(n++);
  }
  EXPECT_GT(n, 500);
  EXPECT_EQ(output.error(), "its reader fell more than 8 KB behind");
  EXPECT_FALSE(output.Write(Line(n))) << "nothing after the failure";
  std::string read;
  std::thread reader([&] { read = pipe.ReadToEnd(); });
  EXPECT_FALSE(output.Finish(30s));
  reader.join();
  EXPECT_EQ(read, expected) << "whole lines, in order, up to the failure";
  EXPECT_EQ(told.load(), 0) << "the writer that met the bound was told by Write";
}

TEST(QueuedOutput, AFailedWriteEndsTheOutputAndTellsItOnce) {
  StalledPipe pipe;
  ASSERT_GE(pipe.write_end(), 0);
  std::atomic<int> told{0};
  QueuedOutput output(pipe.write_end(), QueuedOutput::Options{.on_failure = [&] { ++told; }});
  ASSERT_TRUE(output.Write(Line(1)));
  pipe.CloseReadEnd();  // the reader goes away
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (told.load() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(told.load(), 1) << "the writer is told, from the output's own thread";
  EXPECT_FALSE(output.Write(Line(2)));
  EXPECT_FALSE(output.Finish(30s));
  EXPECT_EQ(output.error(), "Broken pipe");
  EXPECT_EQ(told.load(), 1);
}

TEST(QueuedOutput, TheEndGivesUpOnAReaderThatTakesNothing) {
  StalledPipe pipe;
  ASSERT_GE(pipe.write_end(), 0);
  // The write end stays open for the thread left behind, as in the program.
  QueuedOutput output(pipe.GiveWriteEnd(), QueuedOutput::Options{});
  ASSERT_TRUE(output.Write(Line(1) + Line(2)));
  EXPECT_FALSE(output.Finish(1s));
  EXPECT_EQ(output.error(), "its reader took nothing for 1 second (16 bytes not written)");
  EXPECT_TRUE(output.left_behind());
  // The reader goes: the thread left behind ends by itself.
  pipe.CloseReadEnd();
}

TEST(QueuedOutput, AFileThatCannotTakeMoreIsCutBackToItsLastWholeLine) {
  std::string pattern = ::testing::TempDir() + "queued-output-XXXXXX";
  const int fd = mkstemp(pattern.data());
  ASSERT_GE(fd, 0);
  // A file size limit of 100 bytes (ulimit -f) falls inside the fourth line.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlim_t previous = limit.rlim_cur;
  limit.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  bool written = true;
  std::string error;
  {
    QueuedOutput output(fd, QueuedOutput::Options{.cut_partial = true, .own_descriptor = true});
    const std::string line = std::string(29, 'x') + '\n';
    for (int n = 0; n < 10; ++n) {
      output.Write(line);
    }
    written = output.Finish(30s);
    error = output.error();
  }
  limit.rlim_cur = previous;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "File too large");
  std::ifstream file(pattern);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, std::string(29, 'x') + '\n' + std::string(29, 'x') + '\n' + std::string(29, 'x') +
                      '\n');
  (void)std::remove(pattern.c_str());
}

TEST(QueuedConsole, LinesPastItsBoundAreDroppedWholeAndCountedAtTheEnd) {
  StalledPipe pipe;
  ASSERT_GE(pipe.write_end(), 0);
  QueuedConsole console(pipe.write_end());
  const std::string long_line(1000, 'x');
  // Whole lines, and a line written in pieces as the show writes it.
  for (int n = 0; n < 100; ++n) {
    console.stream() << long_line << '\n';
    console.stream() << "*Break*";
    console.stream() << "\n";
  }
  std::string read;
  std::thread reader([&] { read = pipe.ReadToEnd(); });
  console.Finish(30s);
  pipe.CloseWriteEnd();
  reader.join();
  std::size_t kept = 0;
  std::size_t dropped = 0;
  std::size_t at = 0;
  while (at < read.size()) {
    const std::size_t end = read.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a line cut off at the end";
    const std::string line = read.substr(at, end - at);
    at = end + 1;
    if (line == long_line || line == "*Break*") {
      ++kept;
    } else if (std::sscanf(line.c_str(),  // NOLINT(cert-err34-c)
                           "keyshow: %zu lines to standard error dropped: it was not read in time",
                           &dropped) != 1 ||
               at != read.size()) {
      FAIL() << "a line neither whole nor the last: " << line.substr(0, 80);
    }
  }
  EXPECT_GT(dropped, 0U);
  EXPECT_EQ(kept + dropped, 200U);
  EXPECT_LE(read.size(), QueuedConsole::kBound + 100);
}

}  // namespace
}  // namespace keyshow
