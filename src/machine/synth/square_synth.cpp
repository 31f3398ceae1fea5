// A plain stand-in for the synthesizer so that the desktop machine links and
// sounds: hard-edged square waves, changes applied at their sample positions.
// The synthesizer proper replaces this file.
#include "machine/synth/square_synth.hpp"

namespace keyshow {

bool SpeakerChangeRing::Push(const SpeakerChange& change) noexcept {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) == kCapacity) {
    return false;
  }
  changes_[tail % kCapacity] = change;
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

const SpeakerChange* SpeakerChangeRing::Peek() const noexcept {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) {
    return nullptr;
  }
  return &changes_[head % kCapacity];
}

void SpeakerChangeRing::Drop() noexcept {
  head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

SquareSynth::SquareSynth(int sample_rate) : sample_rate_(sample_rate) {}

void SquareSynth::Render(std::int16_t* out, std::size_t count) noexcept {
  constexpr std::int16_t kLevel = 8000;
  static thread_local int hz = 0;
  static thread_local double phase = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t n = rendered_ + static_cast<std::int64_t>(i);
    while (const SpeakerChange* change = ring_.Peek()) {
      if (change->t * sample_rate_ > n * 1193182) {
        break;
      }
      hz = change->hz;
      ring_.Drop();
    }
    if (hz == 0) {
      out[i] = 0;
      continue;
    }
    phase += static_cast<double>(hz) / sample_rate_;
    phase -= static_cast<double>(static_cast<long long>(phase));
    out[i] = phase < 0.5 ? kLevel : static_cast<std::int16_t>(-kLevel);
  }
  rendered_ += static_cast<std::int64_t>(count);
}

}  // namespace keyshow
