#include "outputs/wav_recorder.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "outputs/error_text.hpp"

namespace keyshow {

bool CanWriteWavFiles(std::string& /*why*/) { return true; }

namespace {

std::string ErrnoText(int number) { return ErrorText(number); }

// The unfinished file of the recorder open last, for a signal handler
// that must remove it as the process dies: its folder and name, kept where
// such a handler may read them.
volatile std::sig_atomic_t g_unfinished_folder = -1;
std::array<char, 256> g_unfinished_name{};

void ForgetUnfinished() { g_unfinished_folder = -1; }

void RememberUnfinished(int folder, const std::string& name) {
  g_unfinished_folder = -1;
  if (name.size() < g_unfinished_name.size()) {
    std::copy(name.begin(), name.end(), g_unfinished_name.begin());
    g_unfinished_name.at(name.size()) = '\0';
    g_unfinished_folder = folder;
  }
}

// A new file in `folder` beside `name`, under a hidden name of its own;
// -1 with errno set when none can be made.
int CreateBeside(int folder, const std::string& name, std::string& temporary) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  constexpr int kTries = 100;
  for (int i = 0; i < kTries; ++i) {
    temporary = ".";
    temporary += name;
    temporary += '.';
    temporary += std::to_string(random() % 1000000000ULL);
    temporary += ".part";
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open's mode
    const int fd =
        openat(folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
               0666);  // less the umask, as for any new file
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

// libsndfile keeps a file under 4 GiB as WAV, but with the extensible
// form of the format chunk that RF64 needs. A plain PCM format chunk says
// the same to every reader, old ones too: it takes the first 16 bytes of
// that chunk, and what follows up to the data becomes a JUNK chunk. The
// file keeps its length and its data. Anything else is left as it is.
bool MakePlainWav(int fd) {
  constexpr std::size_t kHeader = 160;
  std::array<unsigned char, kHeader> header{};
  const ssize_t read = pread(fd, header.data(), header.size(), 0);
  if (read < 0) {
    return false;
  }
  const auto at = [&header](std::size_t i, const char* id) {
    return std::equal(id, id + 4, header.begin() + static_cast<std::ptrdiff_t>(i));
  };
  const auto u32 = [&header](std::size_t i) {
    return static_cast<std::uint32_t>(header[i]) |
           (static_cast<std::uint32_t>(header[i + 1]) << 8U) |
           (static_cast<std::uint32_t>(header[i + 2]) << 16U) |
           (static_cast<std::uint32_t>(header[i + 3]) << 24U);
  };
  constexpr std::size_t kFmt = 44;           // after RIFF, WAVE and a 24-byte JUNK chunk
  constexpr std::size_t kPlainFmtEnd = 68;   // a 16-byte format chunk
  constexpr std::uint32_t kExtensible = 40;  // the extensible format chunk's size
  // A run stopped at its start has a header and no samples: shorter.
  const auto length = static_cast<std::size_t>(read);
  if (length < kPlainFmtEnd + 8 || !at(0, "RIFF") || !at(8, "WAVE") || !at(12, "JUNK") ||
      u32(16) != 24 || !at(kFmt, "fmt ") || u32(kFmt + 4) != kExtensible ||
      header[kFmt + 8] != 0xFE || header[kFmt + 9] != 0xFF) {
    return true;
  }
  std::size_t data = kFmt + 8 + kExtensible;
  while (data + 8 <= length && !at(data, "data")) {
    data += 8 + u32(data + 4) + (u32(data + 4) & 1U);
  }
  if (data + 8 > length) {
    return true;
  }
  std::array<unsigned char, kHeader> plain = header;
  plain[kFmt + 4] = 16;  // the size, little-endian
  plain[kFmt + 8] = 1;   // PCM
  plain[kFmt + 9] = 0;
  std::fill(plain.begin() + kPlainFmtEnd, plain.begin() + static_cast<std::ptrdiff_t>(data), 0);
  std::copy_n("JUNK", 4, plain.begin() + kPlainFmtEnd);
  const auto junk = static_cast<std::uint32_t>(data - kPlainFmtEnd - 8);
  for (std::size_t i = 0; i < 4; ++i) {
    plain[kPlainFmtEnd + 4 + i] = static_cast<unsigned char>(junk >> (8 * i));
  }
  return pwrite(fd, plain.data(), data, 0) == static_cast<ssize_t>(data);
}

}  // namespace

struct WavRecorder::SoundFile {
  SNDFILE* handle = nullptr;
};

WavRecorder::WavRecorder() = default;

WavRecorder::~WavRecorder() { Discard(); }

bool WavRecorder::Open(const std::filesystem::path& path, std::string& why,
                       const std::string& label) {
  Discard();
  error_.clear();
  ended_ = false;
  label_ = label.empty() ? "the WAV file '" + path.string() + "'" : label;
  // The folder is held open and the file made, finished and named through
  // it: should the folder be moved meanwhile, the file goes with it.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  name_ = path.filename().string();
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  folder_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fd_ = folder_ < 0 ? -1 : CreateBeside(folder_, name_, temporary_);
  if (fd_ < 0) {
    why = ErrnoText(errno);
    temporary_.clear();
    Discard();
    return false;
  }
  RememberUnfinished(folder_, temporary_);
  // A file that is replaced keeps its permissions.
  struct stat old {};
  if (fstatat(folder_, name_.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode)) {
    (void)fchmod(fd_, old.st_mode & 07777U);
  }
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  SNDFILE* const handle = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  if (handle == nullptr) {
    why = sf_strerror(nullptr);
    Discard();
    return false;
  }
  file_ = std::make_unique<SoundFile>(SoundFile{.handle = handle});
  // Plain WAV unless the file grows past what WAV can hold.
  sf_command(handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  return true;
}

void WavRecorder::OnSpeaker(std::int64_t t, int hz) {
  if (file_ == nullptr || ended_) {
    return;
  }
  // Everything before the change's reach is final: render it first, so
  // that the ring only ever holds the last few changes.
  RenderTo(synth_.SampleAt(t) - SquareSynth::kLookahead);
  while (!synth_.Submit(SpeakerChange{.t = t, .hz = hz})) {
    RenderTo(synth_.rendered() + 1);  // a full ring empties as time moves on
  }
}

void WavRecorder::OnEnd(std::int64_t t) {
  if (file_ == nullptr || ended_) {
    return;
  }
  RenderTo(synth_.SampleAt(t));
  ended_ = true;
}

bool WavRecorder::CloseFile(std::string& why) {
  bool ok = error_.empty();
  if (!ok) {
    why = error_;
  }
  if (file_ != nullptr) {
    const int closed = sf_close(file_->handle);  // writes the final header
    file_.reset();
    if (closed != 0 && ok) {
      why = sf_error_number(closed);
      ok = false;
    }
  }
  if (fd_ >= 0) {
    if (ok && !MakePlainWav(fd_)) {
      why = ErrnoText(errno);
      ok = false;
    }
    // On the disk before it takes the name, so that a crash cannot leave
    // an empty file under it.
    if (ok && fsync(fd_) != 0) {
      why = ErrnoText(errno);
      ok = false;
    }
    if (close(fd_) != 0 && ok) {
      why = ErrnoText(errno);
      ok = false;
    }
    fd_ = -1;
  }
  return ok;
}

bool WavRecorder::Close(std::string& why) {
  why.clear();
  if (temporary_.empty()) {
    if (!error_.empty()) {
      why = error_;
      return false;
    }
    return true;
  }
  if (!CloseFile(why) || renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) {
    if (why.empty()) {
      why = ErrnoText(errno);
    }
    Discard();
    return false;
  }
  ForgetUnfinished();
  temporary_.clear();
  // The name on the disk too (a crash now keeps the file under it).
  (void)fsync(folder_);
  close(std::exchange(folder_, -1));
  return true;
}

void WavRecorder::Discard() {
  std::string ignored;
  CloseFile(ignored);
  if (!temporary_.empty()) {
    ForgetUnfinished();
    (void)unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
  }
  if (folder_ >= 0) {
    close(std::exchange(folder_, -1));
  }
}

void RemoveUnfinishedWav() {
  const int folder = g_unfinished_folder;
  if (folder >= 0) {
    (void)unlinkat(folder, g_unfinished_name.data(), 0);
    g_unfinished_folder = -1;
  }
}

void WavRecorder::RenderTo(std::int64_t sample) {
  while (synth_.rendered() < sample) {
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(sample - synth_.rendered(), std::ssize(block_)));
    synth_.Render(block_.data(), count);
    errno = 0;
    if (sf_write_short(file_->handle, block_.data(), static_cast<sf_count_t>(count)) !=
        static_cast<sf_count_t>(count)) {
      const int number = errno;
      error_ = "cannot write " + label_ + ": " +
               (number != 0 ? ErrnoText(number) : std::string(sf_strerror(file_->handle)));
      ended_ = true;  // nothing more goes in
      throw std::runtime_error(error_);
    }
  }
}

}  // namespace keyshow
