// Output that a reader may stop taking (a pipe into a pager left
// unscrolled, a terminal held with Ctrl+S, a hung file system): the text is
// queued and written by a thread of its own, so that whoever writes it never
// waits for the descriptor. The queue is bounded; at the end of a run it is
// written out while the reader keeps taking some of it, and left behind,
// with its thread, once the reader has taken nothing for a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

namespace keyshow {

class QueuedOutput {
 public:
  using Clock = std::chrono::steady_clock;

  // What a write does when the queue would grow past its bound.
  enum class WhenFull {
    kFail,  // the output fails: what is queued is still written, nothing more
    kDrop,  // the text is dropped and its lines counted
  };

  struct Options {
    std::size_t bound = std::size_t{64} << 20;  // bytes queued at most
    WhenFull when_full = WhenFull::kFail;
    // A failed write ends the output (kFail's way); otherwise it costs the
    // text that could not be written, and the next text is tried afresh
    // (a console that is gone).
    bool fail_on_error = true;
    // On a failed write to a regular file, cut it back to its last whole
    // line (a file opened for this run).
    bool cut_partial = false;
    // The descriptor is closed once everything is written; a failure to
    // close it is a failed write.
    bool own_descriptor = false;
    // Called on the output's own thread when a write fails the output;
    // never after Finish has returned.
    std::function<void()> on_failure;
  };

  QueuedOutput(int fd, Options options);
  QueuedOutput(const QueuedOutput&) = delete;
  QueuedOutput& operator=(const QueuedOutput&) = delete;
  // Finishes with kLongestStall if Finish was not called.
  ~QueuedOutput();

  // How long the end waits for a reader that takes nothing.
  static constexpr std::chrono::seconds kLongestStall{5};

  // Queues the text; never waits for the descriptor. False once the output
  // has failed (the text is not queued), also when this text would take
  // the queue past its bound under kFail.
  bool Write(std::string_view text);
  // The same, past the bound: for the last few lines of a run.
  bool WriteAlways(std::string_view text);

  // Waits until everything queued is written (true), the output fails, or
  // nothing of it has been taken for `stall`, counted from the call at the
  // earliest (false: the rest is left, and the thread with it). Nothing is
  // written after Finish.
  bool Finish(Clock::duration stall = kLongestStall);

  // Why the output failed, or "".
  [[nodiscard]] std::string error() const;
  // Lines dropped under kDrop (a line counts once, however little of it).
  [[nodiscard]] std::uint64_t dropped_lines() const;
  // True once Finish left the thread behind, still writing.
  [[nodiscard]] bool left_behind() const { return left_behind_; }

 private:
  struct State;
  bool Queue(std::string_view text, bool past_bound);

  std::shared_ptr<State> state_;
  std::thread thread_;
  bool finished_ = false;
  bool left_behind_ = false;
};

// Standard error of a desktop run, as an std::ostream over a QueuedOutput:
// a console that is not read costs its text, never the show. Text past
// its bound (64 KB) is dropped and the lines counted; the count is said
// once at the end.
class QueuedConsole {
 public:
  explicit QueuedConsole(int fd);
  QueuedConsole(const QueuedConsole&) = delete;
  QueuedConsole& operator=(const QueuedConsole&) = delete;
  ~QueuedConsole() { Finish(); }

  static constexpr std::size_t kBound = std::size_t{64} << 10;

  std::ostream& stream() { return stream_; }
  // Says how many lines were dropped, if any, and writes out the rest
  // (see QueuedOutput::Finish). Nothing is written after it.
  void Finish(QueuedOutput::Clock::duration stall = QueuedOutput::kLongestStall);

 private:
  class Buffer final : public std::streambuf {
   public:
    explicit Buffer(QueuedOutput& output) : output_(output) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* text, std::streamsize count) override;

   private:
    QueuedOutput& output_;
  };

  QueuedOutput output_;
  Buffer buffer_{output_};
  std::ostream stream_{&buffer_};
  bool finished_ = false;
};

}  // namespace keyshow
