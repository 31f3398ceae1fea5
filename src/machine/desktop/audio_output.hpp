// The speaker as real sound: the synthesizer played through an SDL audio
// device at 48000 Hz. Speaker changes are placed on the sound's own time
// line a fixed small latency after they happen, following the device's
// pace as its callbacks report it.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "machine/synth/square_synth.hpp"

namespace keyshow {

class AudioOutput {
 public:
  using Clock = std::chrono::steady_clock;
  // At most 512 frames a buffer: about 10.7 ms at 48000 Hz.
  static constexpr int kBufferFrames = 512;

  // `start` is time 0 of the times handed to Submit.
  explicit AudioOutput(Clock::time_point start) : start_(start) {}
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  ~AudioOutput() { Close(); }

  // Opens the device; false with the reason when there is none.
  bool Open(std::string& why);
  void Close();
  [[nodiscard]] bool IsOpen() const { return device_ != 0; }

  // A speaker change at time t (units of 1/1193182 s since start). One
  // thread at a time; does nothing while no device is open.
  void Submit(std::int64_t t, int hz);

  // Where the time t of the show lies on the sound's time line, given the
  // measured offset between the two; never before the change before it.
  static std::int64_t StreamTime(std::int64_t t, std::int64_t offset, std::int64_t previous);

 private:
  static void Callback(void* self, Uint8* stream, int length);
  void Fill(std::int16_t* samples, std::size_t count);
  [[nodiscard]] std::int64_t NowUnits() const;

  Clock::time_point start_;
  SDL_AudioDeviceID device_ = 0;
  bool subsystem_ = false;
  std::unique_ptr<SquareSynth> synth_;
  // The sound's time minus the show's time, in units; written by the
  // callback, read by Submit.
  std::atomic<std::int64_t> offset_{0};
  bool measured_ = false;  // the callback's own
  std::int64_t last_t_ = 0;  // Submit's own
};

}  // namespace keyshow
