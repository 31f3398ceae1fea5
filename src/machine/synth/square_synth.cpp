#include "machine/synth/square_synth.hpp"

#include <algorithm>
#include <cmath>

#include "machine/machine.hpp"

namespace keyshow {

// ---- The ring ----

bool SpeakerChangeRing::Push(const SpeakerChange& change) noexcept {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  if (tail - head == kCapacity) {
    return false;
  }
  changes_[tail & (kCapacity - 1)] = change;
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

const SpeakerChange* SpeakerChangeRing::Peek() const noexcept {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) {
    return nullptr;
  }
  return &changes_[head & (kCapacity - 1)];
}

void SpeakerChangeRing::Drop() noexcept {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  if (head != tail_.load(std::memory_order_acquire)) {
    head_.store(head + 1, std::memory_order_release);
  }
}

// ---- The band-limited step ----

namespace {

constexpr double kPi = 3.14159265358979323846;
// The kernel passes up to about 0.37 of the sample rate and stops from about
// 0.49 on, by more than 85 dB, so that the harmonics of a square wave above
// half the sample rate are gone before sampling can fold them back.
constexpr double kCutoff = 0.43;  // cycles per sample, at half gain
constexpr double kKaiserBeta = 9.0;
// Steps of the table between two samples; edges between them are
// interpolated linearly.
constexpr int kPhases = 64;
// Peak level of the wave: -12 dBFS.
constexpr double kPeakLevel = 32767.0 * 0.25118864315095801;  // 10^(-12/20)

double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 64 && term > 1e-17 * sum; ++k) {
    const double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
  }
  return sum;
}

}  // namespace

struct SquareSynth::Blep {
  static constexpr int kTaps = 2 * static_cast<int>(kLookahead);

  // residual[p][k]: the band-limited unit step minus the ideal one, at
  // sample k - kLookahead + p / kPhases after the step.
  std::array<std::array<float, kTaps>, kPhases + 1> residual{};
  // The highest value of the band-limited unit step (it overshoots 1).
  double peak = 1.0;

  Blep() {
    // The step is the running integral of a Kaiser-windowed sinc, taken on
    // a grid finer than the table and scaled so that it ends at exactly 1.
    constexpr int kSub = 16;
    constexpr int kGrid = kTaps * kPhases * kSub;
    constexpr double kDx = 1.0 / (kPhases * kSub);
    const double i0_beta = BesselI0(kKaiserBeta);
    auto kernel = [&](double x) {
      const double z = x / kLookahead;
      const double window = BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - z * z))) / i0_beta;
      const double y = 2.0 * kCutoff * x;
      const double sinc = y == 0.0 ? 1.0 : std::sin(kPi * y) / (kPi * y);
      return 2.0 * kCutoff * sinc * window;
    };
    std::array<double, kTaps * kPhases + 1> step{};
    double integral = 0.0;
    double previous = kernel(-kLookahead);
    for (int i = 1; i <= kGrid; ++i) {
      const double value = kernel(-kLookahead + i * kDx);
      integral += 0.5 * (previous + value) * kDx;
      previous = value;
      if (i % kSub == 0) {
        step[i / kSub] = integral;
      }
    }
    double top = 0.0;
    for (double& value : step) {
      value /= integral;
      top = std::max(top, value);
    }
    peak = top;
    // Sample k lies after the step exactly when k >= kLookahead, whatever
    // the phase: the ideal step is taken per sample, so that interpolating
    // between phases never crosses it.
    for (int p = 0; p <= kPhases; ++p) {
      for (int k = 0; k < kTaps; ++k) {
        const double ideal = k >= kLookahead ? 1.0 : 0.0;
        residual[p][k] = static_cast<float>(step[k * kPhases + p] - ideal);
      }
    }
  }
};

// ---- The synthesizer ----

namespace {

constexpr std::int64_t kDivided = 1193180;  // the speaker timer divides this by hz
// One sample advances the oscillator's phase by this much.
constexpr std::int64_t kPhaseStep = 2 * kUnitsPerSecond;

}  // namespace

SquareSynth::SquareSynth(int sample_rate)
    : sample_rate_(std::max(1, sample_rate)),
      ramp_samples_(std::max(1, static_cast<int>(std::lround(sample_rate_ * 0.0005)))) {
  // Built once, by the first synthesizer, never in Render.
  static const Blep blep;
  blep_ = &blep;
  // A wave from -a to +a peaks at a * (2 * peak - 1) after an edge.
  amplitude_ = static_cast<float>(kPeakLevel / (2.0 * blep_->peak - 1.0));
}

std::int64_t SquareSynth::SampleAt(std::int64_t t) const noexcept {
  if (t <= 0) {
    return 0;
  }
  // Split so that far-off times cannot overflow.
  const std::int64_t whole = t / kUnitsPerSecond;
  const std::int64_t part = t % kUnitsPerSecond;
  return whole * sample_rate_ + (part * sample_rate_ + kUnitsPerSecond / 2) / kUnitsPerSecond;
}

void SquareSynth::TakePending() noexcept {
  const SpeakerChange* change = ring_.Peek();
  if (change == nullptr) {
    return;
  }
  pending_ = *change;
  ring_.Drop();
  pending_sample_ = SampleAt(pending_.t);
  has_pending_ = true;
}

void SquareSynth::Apply(int hz) noexcept {
  if (hz <= 0 || hz >= kSilentFrom) {
    target_level_ = 0;
    return;
  }
  const std::int64_t divisor = std::max<std::int64_t>(1, kDivided / hz);
  if (!running_) {
    // From silence the wave starts at the beginning of its high half.
    running_ = true;
    fresh_ = true;
    phase_ = 0;
    divisor_ = divisor;
  } else if (divisor != divisor_) {
    // The same point of the period at the new frequency: no jump.
    phase_ = phase_ * divisor / divisor_;
    divisor_ = divisor;
  }
  target_level_ = ramp_samples_;
}

void SquareSynth::AddEdge(double before_front, float height) noexcept {
  const double position = before_front * kPhases;
  const int p = std::min(kPhases - 1, static_cast<int>(position));
  const auto fraction = static_cast<float>(position - p);
  const auto& low = blep_->residual[static_cast<std::size_t>(p)];
  const auto& high = blep_->residual[static_cast<std::size_t>(p) + 1];
  const std::int64_t first = front_ - kLookahead;
  for (std::size_t k = 0; k < low.size(); ++k) {
    const float residual = low[k] + fraction * (high[k] - low[k]);
    buffer_[static_cast<std::size_t>(first + static_cast<std::int64_t>(k)) & (kBufferSize - 1)] +=
        height * residual;
  }
}

float SquareSynth::Step() noexcept {
  if (level_ < target_level_) {
    ++level_;
  } else if (level_ > target_level_) {
    --level_;
  }
  float plain = 0.0F;
  if (running_) {
    const float height =
        2.0F * amplitude_ * static_cast<float>(level_) / static_cast<float>(ramp_samples_);
    const std::int64_t half = divisor_ * sample_rate_;
    const std::int64_t period = 2 * half;
    if (fresh_) {
      fresh_ = false;
    } else {
      // The edges passed since the last sample; one at exactly this sample
      // counts, as the plain value here already has the new sign.
      std::int64_t phase = phase_;
      std::int64_t end = phase_ + kPhaseStep;
      for (;;) {
        const std::int64_t edge = phase < half ? half : period;
        if (edge > end) {
          break;
        }
        const double before = static_cast<double>(end - edge) / static_cast<double>(kPhaseStep);
        if (edge == half) {
          AddEdge(before, -height);
          phase = half;
        } else {
          AddEdge(before, height);
          end -= period;
          phase = 0;
        }
      }
      phase_ = end;
    }
    plain = (phase_ < half ? 0.5F : -0.5F) * height;
    if (level_ == 0 && target_level_ == 0) {
      running_ = false;
    } else {
      quiet_for_ = 0;
    }
  }
  const std::int64_t out = front_ - kLookahead;
  buffer_[static_cast<std::size_t>(front_) & (kBufferSize - 1)] += plain;
  const std::size_t slot = static_cast<std::size_t>(out) & (kBufferSize - 1);
  const float value = buffer_[slot];
  buffer_[slot] = 0.0F;
  ++front_;
  return value;
}

namespace {
std::int16_t ToSample(float value) {
  return static_cast<std::int16_t>(std::lrint(std::clamp(value, -32768.0F, 32767.0F)));
}
}  // namespace

void SquareSynth::Render(std::int16_t* out, std::size_t count) noexcept {
  if (front_ < kLookahead) {
    // The first samples wait for the changes up to kLookahead beyond them:
    // run the front ahead once, before any sample goes out.
    std::array<std::int16_t, kLookahead> lead{};
    Produce(lead.data(), static_cast<std::size_t>(kLookahead - front_));
  }
  Produce(out, count);
  rendered_.store(front_ - kLookahead, std::memory_order_release);
}

void SquareSynth::Produce(std::int16_t* out, std::size_t count) noexcept {
  std::size_t done = 0;
  while (done < count) {
    // Everything due at the front, late changes included, takes effect now.
    for (;;) {
      if (!has_pending_) {
        TakePending();
      }
      if (!has_pending_ || pending_sample_ > front_) {
        break;
      }
      Apply(pending_.hz);
      has_pending_ = false;
    }
    std::size_t run = count - done;
    if (has_pending_) {
      run = std::min(run, static_cast<std::size_t>(pending_sample_ - front_));
    }
    if (!running_ && quiet_for_ >= 2 * kLookahead) {
      // Nothing left in the buffer: plain silence.
      std::fill_n(out + done, run, std::int16_t{0});
      front_ += static_cast<std::int64_t>(run);
    } else {
      for (std::size_t i = 0; i < run; ++i) {
        out[done + i] = ToSample(Step());
        if (!running_ && quiet_for_ < 2 * kLookahead) {
          ++quiet_for_;
        }
      }
    }
    done += run;
  }
}

}  // namespace keyshow
