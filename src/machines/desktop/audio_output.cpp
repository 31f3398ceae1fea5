#include "machines/desktop/audio_output.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "machine/machine.hpp"
#include "machine/machine_time.hpp"

namespace keyshow {

namespace {

std::int64_t FramesToUnits(std::int64_t frames) { return frames * kUnitsPerSecond / kSampleRate; }

constexpr std::int64_t kLeadFrames = AudioOutput::kLeadFrames;

// The real-time priority of PipeWire's callback thread, where it may have
// one: below the server's own threads (88 by default).
constexpr int kCallbackPriority = 60;

// Changes older than this when the callback takes them are dropped.
constexpr std::int64_t kStaleUnits = kUnitsPerSecond;

// Callbacks further apart than this (a server that stopped and went on):
// the device's pace is measured afresh, as after an opening.
constexpr std::int64_t kStallUnits = kUnitsPerSecond / 2;

constexpr std::int64_t kHungNanos =
    std::chrono::duration_cast<std::chrono::nanoseconds>(AudioOutput::kHungAfter).count();

// ALSA's library writes its own errors to standard error, several lines of
// them on a machine without a sound card. The show reports a missing
// device in one line of its own, so the library's reports are dropped. The
// library stays loaded: SDL opens the same one and keeps the handler.
void QuietAlsaLibrary(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
                      const char* /*format*/, ...) {}

void SilenceAlsaLibrary() {
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
  if (alsa == nullptr) {
    return;
  }
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym gives a plain address
  auto* set_handler = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set_handler != nullptr) {
    set_handler(&QuietAlsaLibrary);
  }
}

// Whether a PipeWire server has its socket where its clients look for it.
bool PipeWireRuns() {
  // NOLINTBEGIN(concurrency-mt-unsafe): nothing in the program sets the environment
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  const char* folder = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (folder == nullptr || *folder == '\0') {
    folder = std::getenv("XDG_RUNTIME_DIR");
  }
  // NOLINTEND(concurrency-mt-unsafe)
  if (remote != nullptr && *remote != '\0') {
    return true;
  }
  if (folder == nullptr || *folder == '\0') {
    return false;
  }
  struct stat socket_file {};
  return stat((std::string(folder) + "/pipewire-0").c_str(), &socket_file) == 0 &&
         S_ISSOCK(socket_file.st_mode);
}

// SDL 2.26 tries its pulseaudio driver before its pipewire one, so on a
// PipeWire desktop the sound goes through pipewire-pulse, which adds about
// 15 ms from key to sound. Where a PipeWire server runs and the user named
// no driver, SDL's own pipewire driver comes first, the usual ones after it.
void PreferPipeWire() {
  const char* named = SDL_GetHint(SDL_HINT_AUDIODRIVER);
  if ((named == nullptr || *named == '\0') && PipeWireRuns()) {
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "pipewire,pulseaudio,alsa,jack,sndio,dsp");
  }
}

}  // namespace

struct AudioOutput::Device {
  enum class Want { kOpen, kClosed, kQuit };

  Device(Clock::time_point start_time, bool sound)
      : start(start_time), enabled(sound), time_line(FramesToUnits(kLeadFrames)) {}

  // The device thread: carries out the latest request each time one comes.
  void Run();
  void Post(Want wanted);
  // The audio subsystem, the synthesizer and the device; false with the
  // reason when there is no device.
  bool Open(std::string& why);
  // Opens the device and starts it; the sound's time line continues.
  bool OpenDevice(std::string& why);
  void CloseDevice();
  // Closes the device and the audio subsystem.
  void Release();
  static void Callback(void* self, Uint8* stream, int length);
  void Fill(std::int16_t* samples, std::size_t count);
  [[nodiscard]] std::int64_t NowNanos() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  }

  const Clock::time_point start;
  std::mutex mutex;
  std::condition_variable wake;  // the device thread: a new request
  std::condition_variable done;  // Close: the device thread has finished
  Want want = Want::kOpen;       // under mutex, as are the next two
  std::uint64_t requests = 0;
  bool finished = false;

  // Since when (ns from start) a device call is under way, or -1.
  std::atomic<std::int64_t> busy_since{-1};
  // The device runs, and the time of its latest callback (ns from start).
  std::atomic<bool> running{false};
  std::atomic<std::int64_t> last_fill{0};
  std::atomic<bool> enabled;  // speaker changes are taken
  std::atomic<bool> failed{false};
  std::string failure;  // written before failed is set

  // The device thread's own.
  SDL_AudioDeviceID id = 0;
  bool subsystem = false;
  bool dead = false;  // no device at the first try: the run stays silent
  // PipeWire's driver calls back on its own thread loop, at the priority of
  // any thread: the first callback raises it, so that a busy machine does
  // not make the device miss its turn (a gap of a buffer in the sound).
  bool raise_priority = false;
  std::unique_ptr<SquareSynth> synth;
  // The changes as the show made them, on their way to the callback.
  SpeakerChangeRing changes;
  // The callback's own (and the device thread's, before the device runs).
  SoundTimeLine time_line;
  std::int64_t previous_fill = -1;  // units
};

namespace {

// Marks a device call under way for the show's thread to see.
class BusyMark {
 public:
  BusyMark(std::atomic<std::int64_t>& mark, std::int64_t now) : mark_(mark) { mark_.store(now); }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
  ~BusyMark() { mark_.store(-1); }

 private:
  std::atomic<std::int64_t>& mark_;
};

}  // namespace

AudioOutput::AudioOutput(Clock::time_point start, bool sound, ContinuedAt continued_at)
    : device_(std::make_shared<Device>(start, sound)), continued_at_(std::move(continued_at)) {}

std::int64_t AudioOutput::WatchedSince(std::int64_t since) const {
  if (!continued_at_) {
    return since;
  }
  const std::int64_t continued =
      std::chrono::duration_cast<std::chrono::nanoseconds>(continued_at_() - device_->start)
          .count();
  return std::max(since, continued);
}

void AudioOutput::OpenAside() {
  if (!device_ || !device_->enabled.load(std::memory_order_relaxed) || thread_.joinable()) {
    return;
  }
  // Here, before the device thread runs: SDL's hints are not for two threads.
  PreferPipeWire();
  device_->Post(Device::Want::kOpen);
  // The thread holds the shared part, so that it may outlive this object.
  thread_ = std::thread([device = device_] { device->Run(); });
}

bool AudioOutput::TakeOpenFailure(std::string& why) {
  if (!device_ || !device_->failed.load(std::memory_order_acquire)) {
    return false;
  }
  device_->failed.store(false, std::memory_order_relaxed);
  why = device_->failure;
  return true;
}

bool AudioOutput::TakeHungNotice() {
  if (hung_told_ || !device_ || !thread_.joinable()) {
    return false;
  }
  const Device& device = *device_;
  const std::int64_t now = device.NowNanos();
  // Since when a device call has been under way, or the running device's
  // callbacks have not come, if either.
  std::int64_t since = device.busy_since.load();
  if (device.running.load() && device.enabled.load(std::memory_order_relaxed)) {
    const std::int64_t fill = device.last_fill.load(std::memory_order_relaxed);
    since = since < 0 ? fill : std::min(since, fill);
  }
  // The time the show itself stood still (stopped, then continued) is
  // looked at only when it would count, as it costs a system call.
  const bool hung =
      since >= 0 && now - since >= kHungNanos && now - WatchedSince(since) >= kHungNanos;
  hung_told_ = hung;
  return hung;
}

std::optional<AudioOutput::Clock::time_point> AudioOutput::HungCheckDue() const {
  if (hung_told_ || !device_) {
    return std::nullopt;
  }
  const std::int64_t busy = device_->busy_since.load();
  if (busy < 0) {
    return std::nullopt;
  }
  return device_->start + std::chrono::nanoseconds(WatchedSince(busy) + kHungNanos);
}

bool AudioOutput::IsOpen() const {
  return device_ && device_->enabled.load(std::memory_order_relaxed);
}

void AudioOutput::Suspend() {
  if (!IsOpen() || suspended_ || !thread_.joinable()) {
    return;
  }
  suspended_ = true;
  device_->Post(Device::Want::kClosed);
}

void AudioOutput::Resume() {
  if (!suspended_) {
    return;
  }
  suspended_ = false;
  device_->Post(Device::Want::kOpen);
}

void AudioOutput::RequestClose() {
  if (!device_) {
    return;
  }
  device_->enabled.store(false, std::memory_order_relaxed);
  suspended_ = false;
  if (thread_.joinable()) {
    device_->Post(Device::Want::kQuit);
  }
}

void AudioOutput::Close() {
  if (!device_) {
    return;
  }
  RequestClose();
  Device& device = *device_;
  if (thread_.joinable()) {
    // A server known to hang is given only a moment more.
    const auto longest = hung_told_ ? std::chrono::milliseconds(100) : kLongestClose;
    std::unique_lock lock(device.mutex);
    const bool finished = device.done.wait_for(lock, longest, [&] { return device.finished; });
    lock.unlock();
    if (finished) {
      thread_.join();
    } else {
      // Held up in SDL by the server: it ends with the process, or closes
      // the device by itself should the server answer first.
      thread_.detach();
      left_behind_ = true;
    }
  }
  device_.reset();
}

void AudioOutput::Submit(std::int64_t t, int hz) {
  if (IsOpen()) {
    device_->changes.Push(SpeakerChange{.t = t, .hz = hz});  // a full queue drops the change
  }
}

void AudioOutput::Device::Post(Want wanted) {
  const std::lock_guard lock(mutex);
  if (want != Want::kQuit) {
    want = wanted;
  }
  ++requests;
  wake.notify_one();
}

void AudioOutput::Device::Run() {
  std::uint64_t seen = 0;
  bool first = true;
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return requests != seen; });
    seen = requests;
    const Want wanted = want;
    lock.unlock();
    if (wanted == Want::kQuit) {
      Release();
      break;
    }
    if (wanted == Want::kOpen && id == 0 && !dead) {
      std::string why;
      if (first && !Open(why)) {
        dead = true;
        enabled.store(false, std::memory_order_relaxed);
        failure = why;
        failed.store(true, std::memory_order_release);
      } else if (!first) {
        OpenDevice(why);  // a device that went away leaves the show silent until the next key
      }
      first = false;
    } else if (wanted == Want::kClosed && id != 0) {
      CloseDevice();
    }
    lock.lock();
  }
  SDL_TLSCleanup();  // SDL's own data of this thread, such as its last error
  const std::lock_guard finish(mutex);
  finished = true;
  done.notify_all();
}

bool AudioOutput::Device::Open(std::string& why) {
  {
    const BusyMark busy(busy_since, NowNanos());
    SilenceAlsaLibrary();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      why = SDL_GetError();
      return false;
    }
  }
  subsystem = true;
  synth = std::make_unique<SquareSynth>(kSampleRate);
  if (!OpenDevice(why)) {
    Release();
    return false;
  }
  return true;
}

bool AudioOutput::Device::OpenDevice(std::string& why) {
  if (!subsystem) {
    return false;
  }
  SDL_AudioSpec want_spec{};
  want_spec.freq = kSampleRate;
  want_spec.format = AUDIO_S16SYS;
  want_spec.channels = 1;
  const char* driver = SDL_GetCurrentAudioDriver();
  const bool pipewire = driver != nullptr && std::string_view(driver) == "pipewire";
  want_spec.samples = kBufferFrames;
  time_line.SetSettlingLead(pipewire ? 0 : FramesToUnits(kSettlingFrames));
  want_spec.callback = &Device::Callback;
  want_spec.userdata = this;
  SDL_AudioSpec have{};
  time_line.Restart();  // no callback runs yet
  previous_fill = -1;
  raise_priority = pipewire;
  const BusyMark busy(busy_since, NowNanos());
  // No changes allowed: SDL converts to whatever the device really takes.
  id = SDL_OpenAudioDevice(nullptr, 0, &want_spec, &have, 0);
  if (id == 0) {
    why = SDL_GetError();
    return false;
  }
  last_fill.store(NowNanos(), std::memory_order_relaxed);
  running.store(true);
  SDL_PauseAudioDevice(id, 0);
  return true;
}

void AudioOutput::Device::CloseDevice() {
  running.store(false);
  const BusyMark busy(busy_since, NowNanos());
  SDL_CloseAudioDevice(id);  // waits for a callback under way
  id = 0;
}

void AudioOutput::Device::Release() {
  if (id != 0) {
    CloseDevice();
  }
  if (subsystem) {
    const BusyMark busy(busy_since, NowNanos());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem = false;
  }
  synth.reset();
}

void AudioOutput::Device::Callback(void* self, Uint8* stream, int length) {
  static_cast<Device*>(self)->Fill(reinterpret_cast<std::int16_t*>(stream),
                                   static_cast<std::size_t>(length) / sizeof(std::int16_t));
}

void AudioOutput::Device::Fill(std::int16_t* samples, std::size_t count) {
  if (raise_priority) {
    raise_priority = false;
    // Real-time where the system allows it, as PipeWire's own threads are
    // (below theirs): the graph waits for no one, and a callback late for
    // its cycle leaves a gap in the sound. Else as high as SDL gets it.
    const sched_param real_time{.sched_priority = kCallbackPriority};
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &real_time) != 0) {
      SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    }
  }
  const std::int64_t nanos = NowNanos();
  last_fill.store(nanos, std::memory_order_relaxed);
  const std::int64_t now = UnitsFromNanos(nanos);
  if (previous_fill >= 0 && now - previous_fill > kStallUnits) {
    time_line.Restart();
  }
  previous_fill = now;
  const std::int64_t head = synth->rendered();
  time_line.BeginBuffer(now, FramesToUnits(head), FramesToUnits(static_cast<std::int64_t>(count)),
                        FramesToUnits(head + SquareSynth::kLookahead));
  while (const SpeakerChange* change = changes.Peek()) {
    // Older ones are left over from a device that could not be opened again.
    if (change->t >= now - kStaleUnits) {
      const SpeakerChange placed{.t = time_line.Place(change->t, change->hz), .hz = change->hz};
      if (!synth->Submit(placed)) {
        break;  // the synthesizer's queue is full: the rest waits a buffer
      }
    }
    changes.Drop();
  }
  synth->Render(samples, count);
}

}  // namespace keyshow
