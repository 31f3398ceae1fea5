#include "machines/desktop/queued_output.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <utility>

#include "outputs/error_text.hpp"

namespace keyshow {

namespace {

// At most this much a write, cut after a line end where there is one: a
// write to a pipe of at most PIPE_BUF bytes is never split by another
// writer's (standard output and standard error may be one pipe), and the
// end can tell a reader that takes some of it from one that takes none.
constexpr std::size_t kPiece = PIPE_BUF;

// How long the thread waits, once text comes, for more to write with it.
constexpr std::chrono::milliseconds kGather{10};

std::string Size(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MB";
  }
  if (bytes % 1024 == 0) {
    return std::to_string(bytes / 1024) + " KB";
  }
  return std::to_string(bytes) + " bytes";
}

// The next piece of `data` to write.
std::size_t PieceLength(std::string_view data) {
  if (data.size() <= kPiece) {
    return data.size();
  }
  const std::size_t end = data.rfind('\n', kPiece - 1);
  return end == std::string_view::npos ? kPiece : end + 1;
}

// While it lives, the calling thread's signals are blocked, all but those
// of its own faults, so that a thread started meanwhile takes none of the
// signals the run waits for (SIGINT, SIGTERM, SIGHUP, SIGCONT) away from
// the thread that waits for them.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigfillset(&set);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
      sigdelset(&set, fault);
    }
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_{};
};

}  // namespace

struct QueuedOutput::State {
  State(int descriptor, Options opts) : fd(descriptor), options(std::move(opts)) {
    struct stat info {};
    if (fstat(fd, &info) == 0) {
      to_reader = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode);
      if (options.cut_partial && S_ISREG(info.st_mode)) {
        offset = lseek(fd, 0, SEEK_CUR);
        whole_end = offset;
      }
    }
  }

  void Run();
  // Writes `data` whole; false, with the reason kept, when it cannot.
  bool WriteOut(std::string_view data, std::unique_lock<std::mutex>& lock);
  void Fail(const std::string& why, std::unique_lock<std::mutex>& lock);
  [[nodiscard]] bool Waiting() const { return !pending.empty() || in_flight > 0; }

  const int fd;
  const Options options;
  bool to_reader = false;  // a pipe, a socket or a terminal, not a file

  std::mutex mutex;
  std::condition_variable wake;     // the thread: text to write, or the end
  std::condition_variable changed;  // Finish: text taken, or the thread done
  std::string pending;              // under mutex, as is the rest
  std::size_t in_flight = 0;        // taken by the thread, not yet written
  Clock::time_point taken_at;       // text waits, and nothing taken, since
  bool closing = false;
  bool finished = false;  // the thread has ended
  bool failed = false;
  std::string error;
  std::uint64_t dropped = 0;
  bool at_line_start = true;  // of everything handed to the output
  bool dropping = false;      // the line under way is being dropped
  bool may_call = true;       // on_failure may be called
  bool in_call = false;       // on_failure runs

  // The thread's own: a regular file's offset, and its length after the
  // last whole line written (cut_partial), or -1.
  off_t offset = -1;
  off_t whole_end = -1;
};

void QueuedOutput::State::Run() {
  std::string writing;
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return !pending.empty() || closing; });
    if (pending.empty()) {
      break;  // closing, and all written
    }
    // What comes soon after goes with it, in one write: a scene's tones
    // give the trace hundreds of lines a second.
    wake.wait_for(lock, kGather, [this] { return closing; });
    writing.swap(pending);
    in_flight = writing.size();
    taken_at = Clock::now();
    lock.unlock();
    const bool written = WriteOut(writing, lock);
    lock.lock();
    in_flight = 0;
    writing.clear();
    changed.notify_all();
    if (!written && options.fail_on_error) {
      break;
    }
  }
  finished = true;
  changed.notify_all();
}

bool QueuedOutput::State::WriteOut(std::string_view data, std::unique_lock<std::mutex>& lock) {
  while (!data.empty()) {
    const std::size_t piece = PieceLength(data);
    const ssize_t written = ::write(fd, data.data(), piece);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor someone else made non-blocking: wait here instead.
      pollfd ready{fd, POLLOUT, 0};
      (void)poll(&ready, 1, -1);
      continue;
    }
    if (written <= 0) {
      const std::string why = written < 0 ? ErrorText(errno) : "nothing could be written";
      if (options.cut_partial && whole_end >= 0 && offset > whole_end) {
        // A courtesy to whoever reads the file; the failure is reported either way.
        const int cut = ftruncate(fd, whole_end);
        (void)cut;
      }
      lock.lock();
      if (options.fail_on_error) {
        Fail(why, lock);
      }
      lock.unlock();
      return false;
    }
    const auto count = static_cast<std::size_t>(written);
    if (whole_end >= 0) {
      const std::size_t last = data.substr(0, count).rfind('\n');
      if (last != std::string_view::npos) {
        whole_end = offset + static_cast<off_t>(last) + 1;
      }
      offset += static_cast<off_t>(count);
    }
    data.remove_prefix(count);
    lock.lock();
    in_flight -= count;
    taken_at = Clock::now();
    changed.notify_all();
    lock.unlock();
  }
  return true;
}

void QueuedOutput::State::Fail(const std::string& why, std::unique_lock<std::mutex>& lock) {
  const bool first = !failed;
  failed = true;
  if (error.empty()) {
    error = why;
  }
  pending.clear();
  if (first && may_call && options.on_failure) {
    in_call = true;
    lock.unlock();
    options.on_failure();
    lock.lock();
    in_call = false;
    changed.notify_all();
  }
}

QueuedOutput::QueuedOutput(int fd, Options options)
    : state_(std::make_shared<State>(fd, std::move(options))) {
  const SignalsBlocked blocked;
  // The thread holds the state, so that it may outlive this object.
  thread_ = std::thread([state = state_] { state->Run(); });
}

QueuedOutput::~QueuedOutput() { Finish(); }

bool QueuedOutput::Write(std::string_view text) { return Queue(text, false); }

bool QueuedOutput::WriteAlways(std::string_view text) { return Queue(text, true); }

bool QueuedOutput::Queue(std::string_view text, bool past_bound) {
  State& state = *state_;
  const std::lock_guard lock(state.mutex);
  if (state.failed || state.closing) {
    return false;
  }
  const bool idle = state.pending.empty() && state.in_flight == 0;
  const auto fits = [&state, past_bound](std::size_t size) {
    return past_bound || state.pending.size() + state.in_flight + size <= state.options.bound;
  };
  if (state.options.when_full == WhenFull::kFail) {
    if (!fits(text.size())) {
      // What is queued is whole lines in order: it is still written.
      state.failed = true;
      state.error = state.to_reader
                        ? "its reader fell more than " + Size(state.options.bound) + " behind"
                        : "more than " + Size(state.options.bound) + " of it waited to be written";
      return false;
    }
    state.pending.append(text);
  } else {
    // Line by line: a line is kept or dropped whole, as its start was.
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      const std::string_view part = text.substr(0, end == std::string_view::npos ? end : end + 1);
      const bool keep = state.at_line_start ? fits(part.size()) : !state.dropping;
      if (keep) {
        state.pending.append(part);
      } else if (state.at_line_start) {
        ++state.dropped;
      }
      state.dropping = !keep;
      state.at_line_start = part.back() == '\n';
      text.remove_prefix(part.size());
    }
  }
  if (idle && !state.pending.empty()) {
    state.taken_at = Clock::now();  // the text waits from now
    state.wake.notify_one();
  }
  return true;
}

bool QueuedOutput::Finish(Clock::duration stall) {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  if (finished_) {
    return !state.failed;
  }
  finished_ = true;
  state.may_call = false;
  state.closing = true;
  state.wake.notify_one();
  // A reader stalled long before is given the whole time from now.
  const Clock::time_point began = Clock::now();
  const auto stalled_until = [&state, began, stall] {
    return std::max(state.taken_at, began) + stall;
  };
  for (;;) {
    if (state.in_call) {
      state.changed.wait(lock);  // a failure being told, from before Finish
      continue;
    }
    if (state.finished) {
      break;
    }
    if (state.Waiting() && Clock::now() >= stalled_until()) {
      const std::size_t left = state.pending.size() + state.in_flight;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stall).count();
      const std::string why = (state.to_reader ? "its reader took nothing for "
                                               : "nothing of it could be written for ") +
                              std::to_string(seconds) +
                              (seconds == 1 ? " second (" : " seconds (") + std::to_string(left) +
                              " bytes not written)";
      state.failed = true;
      if (state.error.empty()) {
        state.error = why;
      }
      state.pending.clear();
      lock.unlock();
      // Held up in a write: it ends with the process, or by itself should
      // the reader take the rest first. The descriptor stays open for it.
      thread_.detach();
      left_behind_ = true;
      return false;
    }
    if (state.Waiting()) {
      state.changed.wait_until(lock, stalled_until());
    } else {
      state.changed.wait(lock);
    }
  }
  const bool written = !state.failed;
  lock.unlock();
  thread_.join();
  if (state.options.own_descriptor && close(state.fd) != 0 && written) {
    const std::lock_guard relock(state.mutex);
    state.failed = true;
    state.error = ErrorText(errno);
    return false;
  }
  return written;
}

std::string QueuedOutput::error() const {
  const std::lock_guard lock(state_->mutex);
  return state_->error;
}

std::uint64_t QueuedOutput::dropped_lines() const {
  const std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

QueuedConsole::QueuedConsole(int fd)
    : output_(fd, QueuedOutput::Options{.bound = kBound,
                                        .when_full = QueuedOutput::WhenFull::kDrop,
                                        .fail_on_error = false}) {}

void QueuedConsole::Finish(QueuedOutput::Clock::duration stall) {
  if (finished_) {
    return;
  }
  finished_ = true;
  if (const std::uint64_t dropped = output_.dropped_lines(); dropped > 0) {
    output_.WriteAlways("keyshow: " + std::to_string(dropped) +
                        (dropped == 1 ? " line" : " lines") +
                        " to standard error dropped: it was not read in time\n");
  }
  output_.Finish(stall);
}

QueuedConsole::Buffer::int_type QueuedConsole::Buffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    const char one = traits_type::to_char_type(c);
    output_.Write(std::string_view(&one, 1));
  }
  return traits_type::not_eof(c);
}

std::streamsize QueuedConsole::Buffer::xsputn(const char_type* text, std::streamsize count) {
  output_.Write(std::string_view(text, static_cast<std::size_t>(count)));
  return count;
}

}  // namespace keyshow
