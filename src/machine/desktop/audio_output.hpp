// The speaker as real sound: the synthesizer played through an SDL audio
// device at 48000 Hz. Speaker changes are queued with the show's times and
// placed on the sound's own time line by the audio callback (see
// SoundTimeLine), a small latency after they happen.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "machine/desktop/sound_time_line.hpp"
#include "machine/synth/square_synth.hpp"

namespace keyshow {

class AudioOutput {
 public:
  using Clock = std::chrono::steady_clock;
  // At most 512 frames a buffer: about 10.7 ms at 48000 Hz. Through
  // PulseAudio, 1024 frames would cost the server less but take key to
  // sound past 50 ms; 256 costs it more (figures in docs/performance.md).
  static constexpr int kBufferFrames = 512;

  // `start` is time 0 of the times handed to Submit. With `sound`, the
  // speaker changes are kept from now on for the device to be opened.
  AudioOutput(Clock::time_point start, bool sound);
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  ~AudioOutput() { Close(); }

  // Opens the device on a thread of its own, so that the caller goes on at
  // once; the speaker changes made meanwhile are played once it runs. A
  // failure is told by TakeOpenFailure.
  void OpenAside();
  // Once, after OpenAside found no device: true with the reason.
  bool TakeOpenFailure(std::string& why);
  void Close();
  [[nodiscard]] bool IsOpen() const { return enabled_.load(std::memory_order_relaxed); }

  // A speaker change at time t (units of 1/1193182 s since start). One
  // thread at a time; does nothing once no device could be opened.
  void Submit(std::int64_t t, int hz);

  // Closes the device while the show waits in silence, so that nothing
  // runs while a key is awaited; Resume opens it again on a thread of its
  // own, so that the key that ends the wait is not held up. The sound's
  // time line goes on from where it stopped. Both from the show's thread.
  void Suspend();
  void Resume();

 private:
  // The audio subsystem, the synthesizer and the device; false with the
  // reason when there is no device.
  bool Open(std::string& why);
  // Opens the device and starts it; the sound's time line continues.
  bool OpenDevice(std::string& why);
  void JoinOpener();
  // Closes the device and the audio subsystem.
  void Release();
  static void Callback(void* self, Uint8* stream, int length);
  void Fill(std::int16_t* samples, std::size_t count);
  [[nodiscard]] std::int64_t NowUnits() const;

  Clock::time_point start_;
  // Written by the opener while it runs, else by the caller's thread.
  SDL_AudioDeviceID device_ = 0;
  bool subsystem_ = false;
  std::unique_ptr<SquareSynth> synth_;
  std::string failure_;
  std::atomic<bool> enabled_{false};  // speaker changes are taken
  std::atomic<bool> failed_{false};   // OpenAside found no device
  bool suspended_ = false;
  std::thread opener_;
  // The changes as the show made them, on their way to the callback.
  SpeakerChangeRing changes_;
  // The callback's own (and the opener's, before the device runs).
  SoundTimeLine time_line_;
};

}  // namespace keyshow
