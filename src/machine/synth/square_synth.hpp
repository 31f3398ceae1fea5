// The speaker as sound: a platform-free synthesizer that turns timestamped
// speaker changes (a square wave of a frequency, or silence) into samples
// at exact positions. The desktop machine plays it in its audio callback,
// the virtual machine writes it into a WAV file, so both sound the same.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace keyshow {

inline constexpr int kSampleRate = 48000;

// A change of the speaker at time t, in units of 1/1193182 s since time 0
// of the rendered sound; hz 0 switches the speaker off.
struct SpeakerChange {
  std::int64_t t = 0;
  int hz = 0;
};

// Hands speaker changes from one producer thread to one consumer thread
// without locks: the consumer (a real-time audio callback) never blocks.
class SpeakerChangeRing {
 public:
  static constexpr std::size_t kCapacity = 1024;  // a power of two

  // Producer side. False when the ring is full and the change was dropped.
  bool Push(const SpeakerChange& change) noexcept;
  // Consumer side. The oldest change not yet taken, if any, without taking it.
  [[nodiscard]] const SpeakerChange* Peek() const noexcept;
  void Drop() noexcept;

 private:
  std::array<SpeakerChange, kCapacity> changes_{};
  std::atomic<std::size_t> head_{0};  // next to read; written by the consumer
  std::atomic<std::size_t> tail_{0};  // next to write; written by the producer
};

class SquareSynth {
 public:
  explicit SquareSynth(int sample_rate = kSampleRate);

  // Producer side (one thread at a time): a change, in time order.
  bool Submit(const SpeakerChange& change) noexcept { return ring_.Push(change); }

  // Consumer side: the next `count` samples. Sample n of the whole stream
  // stands for time n / sample_rate s. Never blocks and never allocates.
  void Render(std::int16_t* out, std::size_t count) noexcept;

  // Samples rendered so far.
  [[nodiscard]] std::int64_t rendered() const noexcept { return rendered_; }

 private:
  SpeakerChangeRing ring_;
  int sample_rate_;
  std::int64_t rendered_ = 0;
};

}  // namespace keyshow
