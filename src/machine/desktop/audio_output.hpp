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
#include <thread>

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
  [[nodiscard]] bool IsOpen() const { return enabled_; }

  // A speaker change at time t (units of 1/1193182 s since start). One
  // thread at a time; does nothing while no device is open.
  void Submit(std::int64_t t, int hz);

  // Closes the device while the show waits in silence, so that nothing
  // runs while a key is awaited; Resume opens it again on a thread of its
  // own, so that the key that ends the wait is not held up. The sound's
  // time line goes on from where it stopped. Both from the show's thread.
  void Suspend();
  void Resume();

  // Where the time t of the show lies on the sound's time line, given the
  // measured offset between the two; never before the change before it.
  static std::int64_t StreamTime(std::int64_t t, std::int64_t offset, std::int64_t previous);

 private:
  // Opens the device and starts it; the sound's time line continues.
  bool OpenDevice(std::string& why);
  void JoinOpener();
  void RestartTimeLine();
  static void Callback(void* self, Uint8* stream, int length);
  void Fill(std::int16_t* samples, std::size_t count);
  [[nodiscard]] std::int64_t NowUnits() const;

  Clock::time_point start_;
  SDL_AudioDeviceID device_ = 0;  // written by the opener while it runs
  bool subsystem_ = false;
  bool enabled_ = false;  // opened once: speaker changes are taken
  bool suspended_ = false;
  std::thread opener_;
  std::unique_ptr<SquareSynth> synth_;
  // The sound's time minus the show's time, in units; written by the
  // callback, read by Submit.
  std::atomic<std::int64_t> offset_{0};
  std::atomic<bool> measured_{false};
  std::int64_t last_t_ = 0;  // Submit's own
};

}  // namespace keyshow
