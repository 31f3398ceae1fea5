#include "machine/desktop/audio_output.hpp"

#include <dlfcn.h>

#include <algorithm>

#include "machine/machine.hpp"
#include "machine/machine_time.hpp"

namespace keyshow {

namespace {

std::int64_t FramesToUnits(std::int64_t frames) { return frames * kUnitsPerSecond / kSampleRate; }

// How far ahead of the buffer being filled a change is placed: one more
// buffer, so that a change made just after a callback still lands in the
// next one at its own position. Less is not enough: with 1024-frame
// buffers and half a buffer of lead, tones through PulseAudio came out up
// to 20 ms long.
constexpr std::int64_t kLeadFrames = AudioOutput::kBufferFrames;

// Changes older than this when the callback takes them are dropped.
constexpr std::int64_t kStaleUnits = kUnitsPerSecond;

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

}  // namespace

AudioOutput::AudioOutput(Clock::time_point start, bool sound)
    : start_(start), enabled_(sound), time_line_(FramesToUnits(kLeadFrames)) {}

bool AudioOutput::Open(std::string& why) {
  SilenceAlsaLibrary();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = SDL_GetError();
    return false;
  }
  subsystem_ = true;
  synth_ = std::make_unique<SquareSynth>(kSampleRate);
  if (!OpenDevice(why)) {
    Release();
    return false;
  }
  return true;
}

void AudioOutput::OpenAside() {
  if (!enabled_.load(std::memory_order_relaxed) || opener_.joinable() || subsystem_) {
    return;
  }
  opener_ = std::thread([this] {
    std::string why;
    if (!Open(why)) {
      enabled_.store(false, std::memory_order_relaxed);
      failure_ = why;
      failed_.store(true, std::memory_order_release);
    }
    SDL_TLSCleanup();  // SDL's own data of this thread, such as its last error
  });
}

bool AudioOutput::TakeOpenFailure(std::string& why) {
  if (!failed_.load(std::memory_order_acquire)) {
    return false;
  }
  JoinOpener();
  failed_.store(false, std::memory_order_relaxed);
  why = failure_;
  return true;
}

bool AudioOutput::OpenDevice(std::string& why) {
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kBufferFrames;
  want.callback = &AudioOutput::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  time_line_.Restart();  // no callback runs yet
  // No changes allowed: SDL converts to whatever the device really takes.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    why = SDL_GetError();
    return false;
  }
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioOutput::JoinOpener() {
  if (opener_.joinable()) {
    opener_.join();
  }
}

void AudioOutput::Suspend() {
  JoinOpener();
  if (!enabled_.load(std::memory_order_relaxed) || suspended_ || device_ == 0) {
    return;
  }
  suspended_ = true;
  SDL_CloseAudioDevice(device_);
  device_ = 0;
}

void AudioOutput::Resume() {
  if (!suspended_) {
    return;
  }
  suspended_ = false;
  JoinOpener();
  opener_ = std::thread([this] {
    std::string why;
    OpenDevice(why);  // a device that went away leaves the show silent
    SDL_TLSCleanup();
  });
}

void AudioOutput::Close() {
  JoinOpener();
  enabled_.store(false, std::memory_order_relaxed);
  suspended_ = false;
  Release();
}

void AudioOutput::Release() {
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);  // waits for a callback under way
    device_ = 0;
  }
  synth_.reset();
  if (subsystem_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
  }
}

std::int64_t AudioOutput::NowUnits() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
  return UnitsFromNanos(elapsed.count());
}

void AudioOutput::Submit(std::int64_t t, int hz) {
  if (enabled_.load(std::memory_order_relaxed)) {
    changes_.Push(SpeakerChange{.t = t, .hz = hz});  // a full queue drops the change
  }
}

void AudioOutput::Callback(void* self, Uint8* stream, int length) {
  static_cast<AudioOutput*>(self)->Fill(reinterpret_cast<std::int16_t*>(stream),
                                        static_cast<std::size_t>(length) / sizeof(std::int16_t));
}

void AudioOutput::Fill(std::int16_t* samples, std::size_t count) {
  const std::int64_t now = NowUnits();
  const std::int64_t head = synth_->rendered();
  time_line_.BeginBuffer(now, FramesToUnits(head), FramesToUnits(static_cast<std::int64_t>(count)),
                         FramesToUnits(head + SquareSynth::kLookahead));
  while (const SpeakerChange* change = changes_.Peek()) {
    // Older ones are left over from a device that could not be opened again.
    if (change->t >= now - kStaleUnits) {
      const SpeakerChange placed{.t = time_line_.Place(change->t, change->hz), .hz = change->hz};
      if (!synth_->Submit(placed)) {
        break;  // the synthesizer's queue is full: the rest waits a buffer
      }
    }
    changes_.Drop();
  }
  synth_->Render(samples, count);
}

}  // namespace keyshow
