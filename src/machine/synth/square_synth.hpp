// The speaker as sound: a platform-free synthesizer that turns timestamped
// speaker changes (a square wave of a frequency, or silence) into samples
// at exact positions. The desktop machine plays it in its audio callback,
// the web machine in the page's audio worklet, the virtual machine writes it
// into a WAV file, so all three sound the same.
//
// The square wave is band-limited: each of its edges is a step filtered by a
// windowed-sinc kernel (a band-limited step, added as a correction to the
// plain square), so that no harmonic above half the sample rate folds back
// as an audible alias. The pitch follows the PC's speaker timer: the period
// is 1193180 / hz units of 1/1193182 s, the quotient cut to a whole number.
// Tones at 20000 Hz or above are silence. Each start and stop is a ramp of
// about 0.5 ms; a change of frequency between tones keeps the wave's phase,
// so neither clicks.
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
  // How many samples ahead of the output the synthesizer takes up changes:
  // half the length of its band-limiting kernel. A change lands exactly on
  // its sample when it is submitted before Render has reached
  // SampleAt(t) - kLookahead; a later one sounds at once, kLookahead
  // samples after the last sample rendered.
  static constexpr std::int64_t kLookahead = 24;
  // Tones at this frequency or above are silent.
  static constexpr int kSilentFrom = 20000;

  explicit SquareSynth(int sample_rate = kSampleRate);

  // Producer side (one thread at a time): a change, in time order.
  bool Submit(const SpeakerChange& change) noexcept { return ring_.Push(change); }

  // Consumer side: the next `count` samples. Sample n of the whole stream
  // stands for time n / sample_rate s. Never blocks and never allocates.
  void Render(std::int16_t* out, std::size_t count) noexcept;

  // Samples rendered so far; may be read from any thread.
  [[nodiscard]] std::int64_t rendered() const noexcept {
    return rendered_.load(std::memory_order_acquire);
  }

  // The sample nearest to time t (units of 1/1193182 s), 0 for times before 0.
  [[nodiscard]] std::int64_t SampleAt(std::int64_t t) const noexcept;

  [[nodiscard]] int sample_rate() const noexcept { return sample_rate_; }
  // The height of the plain square wave, in sample units (about -12 dBFS at
  // the wave's peaks, the band-limited edges' small overshoot included).
  [[nodiscard]] float amplitude() const noexcept { return amplitude_; }

 private:
  struct Blep;  // the band-limited step, tabulated once for all synthesizers
  static constexpr std::size_t kBufferSize = 64;  // a power of two above 2 * kLookahead

  // Takes the next change out of the ring into pending_, if there is one.
  void TakePending() noexcept;
  // Moves the front on by count samples and puts out the samples behind it.
  void Produce(std::int16_t* out, std::size_t count) noexcept;
  void Apply(int hz) noexcept;
  // Computes the sample at the front and returns the finished sample
  // kLookahead behind it.
  float Step() noexcept;
  void AddEdge(double before_front, float height) noexcept;

  SpeakerChangeRing ring_;
  int sample_rate_;
  int ramp_samples_;
  float amplitude_ = 0.0F;
  const Blep* blep_ = nullptr;

  // The change taken from the ring and not yet due.
  SpeakerChange pending_{};
  std::int64_t pending_sample_ = 0;
  bool has_pending_ = false;

  // The front: the sample whose plain value is computed next.
  std::int64_t front_ = 0;
  // Sum of plain values and edge corrections, for samples from the output
  // position up to kLookahead beyond the front.
  std::array<float, kBufferSize> buffer_{};
  // Samples since anything but silence went into the buffer.
  std::int64_t quiet_for_ = 2 * kLookahead;

  // The oscillator. Its phase counts in units of 1/(2 * 1193182 * rate) s
  // from the start of the wave's high half, so that one sample advances it
  // by exactly 2 * 1193182 and one period is 2 * divisor * rate.
  bool running_ = false;
  bool fresh_ = false;  // starts on the next sample without advancing
  std::int64_t divisor_ = 1;
  std::int64_t phase_ = 0;
  // The level, in steps of the ramp: 0 is silence, ramp_samples_ full.
  int level_ = 0;
  int target_level_ = 0;

  std::atomic<std::int64_t> rendered_{0};
};

}  // namespace keyshow
