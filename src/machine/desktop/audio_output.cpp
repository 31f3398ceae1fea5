#include "machine/desktop/audio_output.hpp"

#include <dlfcn.h>

#include <algorithm>

#include "machine/machine.hpp"

namespace keyshow {

namespace {

std::int64_t FramesToUnits(std::int64_t frames) { return frames * kUnitsPerSecond / kSampleRate; }

// How far ahead of the buffer being filled a change is placed: one more
// buffer, so that a change made just after a callback still lands in the
// next one at its own position.
constexpr std::int64_t kLeadFrames = AudioOutput::kBufferFrames;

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

bool AudioOutput::Open(std::string& why) {
  SilenceAlsaLibrary();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = SDL_GetError();
    return false;
  }
  subsystem_ = true;
  synth_ = std::make_unique<SquareSynth>(kSampleRate);
  RestartTimeLine();
  if (!OpenDevice(why)) {
    Close();
    return false;
  }
  enabled_ = true;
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
  // No changes allowed: SDL converts to whatever the device really takes.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    why = SDL_GetError();
    return false;
  }
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioOutput::RestartTimeLine() {
  // Until the first callback measures it: the sound goes on from now. Set
  // before any change of the new stretch can be submitted.
  offset_.store(FramesToUnits(synth_->rendered() + kLeadFrames) - NowUnits(),
                std::memory_order_relaxed);
  measured_.store(false, std::memory_order_relaxed);
}

void AudioOutput::JoinOpener() {
  if (opener_.joinable()) {
    opener_.join();
  }
}

void AudioOutput::Suspend() {
  JoinOpener();
  if (!enabled_ || suspended_) {
    return;
  }
  suspended_ = true;
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
}

void AudioOutput::Resume() {
  if (!suspended_) {
    return;
  }
  suspended_ = false;
  JoinOpener();
  RestartTimeLine();  // no callback runs now: the device is closed
  opener_ = std::thread([this] {
    std::string why;
    OpenDevice(why);  // a device that went away leaves the show silent
  });
}

void AudioOutput::Close() {
  JoinOpener();
  enabled_ = false;
  suspended_ = false;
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
  return elapsed.count() * kUnitsPerSecond / 1'000'000'000;
}

std::int64_t AudioOutput::StreamTime(std::int64_t t, std::int64_t offset, std::int64_t previous) {
  return std::max(t + offset, previous);
}

void AudioOutput::Submit(std::int64_t t, int hz) {
  if (!enabled_) {
    return;
  }
  last_t_ = StreamTime(t, offset_.load(std::memory_order_relaxed), last_t_);
  synth_->Submit(SpeakerChange{.t = last_t_, .hz = hz});
}

void AudioOutput::Callback(void* self, Uint8* stream, int length) {
  static_cast<AudioOutput*>(self)->Fill(reinterpret_cast<std::int16_t*>(stream),
                                        static_cast<std::size_t>(length) / sizeof(std::int16_t));
}

void AudioOutput::Fill(std::int16_t* samples, std::size_t count) {
  // The samples of this buffer are wanted now; a change made now belongs
  // after them and one lead further on. Callbacks come at an uneven pace,
  // so the offset follows each measurement only by an eighth.
  const std::int64_t measured =
      FramesToUnits(synth_->rendered() + static_cast<std::int64_t>(count) + kLeadFrames) -
      NowUnits();
  const std::int64_t offset = offset_.load(std::memory_order_relaxed);
  const bool measured_before = measured_.exchange(true, std::memory_order_relaxed);
  offset_.store(measured_before ? offset + (measured - offset) / 8 : measured,
                std::memory_order_relaxed);
  synth_->Render(samples, count);
}

}  // namespace keyshow
