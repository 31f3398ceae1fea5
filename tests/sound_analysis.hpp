// Measurements on rendered sound: level, pitch, spectrum, jumps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace keyshow::testing {

using Samples = std::vector<std::int16_t>;

inline Samples Slice(const Samples& x, std::int64_t begin, std::int64_t end) {
  begin = std::clamp<std::int64_t>(begin, 0, static_cast<std::int64_t>(x.size()));
  end = std::clamp<std::int64_t>(end, begin, static_cast<std::int64_t>(x.size()));
  return {x.begin() + begin, x.begin() + end};
}

// Root mean square level in dB relative to full scale; -infinity for zeros.
inline double RmsDbfs(const Samples& x) {
  double sum = 0.0;
  for (const std::int16_t v : x) {
    sum += static_cast<double>(v) * v;
  }
  const double rms = x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
  return 20.0 * std::log10(rms / 32768.0);
}

inline int Peak(const Samples& x) {
  int peak = 0;
  for (const std::int16_t v : x) {
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}

inline double PeakDbfs(const Samples& x) { return 20.0 * std::log10(Peak(x) / 32768.0); }

// The largest difference between neighbouring samples.
inline int LargestJump(const Samples& x) {
  int jump = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    jump = std::max(jump, std::abs(static_cast<int>(x[i]) - x[i - 1]));
  }
  return jump;
}

// Frequency from the rising zero crossings, placed between samples by
// linear interpolation; 0 when there are fewer than two.
inline double MeasureFrequency(const Samples& x, int rate) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double at = static_cast<double>(i - 1) +
                        static_cast<double>(-x[i - 1]) / static_cast<double>(x[i] - x[i - 1]);
      if (crossings == 0) {
        first = at;
      }
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) {
    return 0.0;
  }
  return (crossings - 1) * static_cast<double>(rate) / (last - first);
}

// The magnitude spectrum of x under a 4-term Blackman-Harris window (side
// lobes below -92 dB), bins 0 to n/2.
inline std::vector<double> Spectrum(const std::vector<double>& x) {
  constexpr double kPi = 3.14159265358979323846;
  const std::size_t n = x.size();
  std::vector<double> windowed(n);
  std::vector<double> cosine(n);
  std::vector<double> sine(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
    windowed[i] = x[i] * (0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) -
                          0.01168 * std::cos(3 * a));
    cosine[i] = std::cos(a);
    sine[i] = std::sin(a);
  }
  std::vector<double> magnitude(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    double re = 0.0;
    double im = 0.0;
    std::size_t index = 0;
    for (std::size_t i = 0; i < n; ++i) {
      re += windowed[i] * cosine[index];
      im -= windowed[i] * sine[index];
      index += k;
      if (index >= n) {
        index -= n;
      }
    }
    magnitude[k] = std::hypot(re, im);
  }
  return magnitude;
}

// The strongest spectral peak that is not a harmonic of f0 (more than
// five bins from every multiple of it), in dB relative to the fundamental.
inline double WorstNonHarmonicDb(const std::vector<double>& x, double f0, int rate) {
  const std::vector<double> magnitude = Spectrum(x);
  const double bin = static_cast<double>(rate) / static_cast<double>(x.size());
  const auto center = static_cast<std::size_t>(std::lround(f0 / bin));
  double fundamental = 0.0;
  for (std::size_t k = center - 3; k <= center + 3; ++k) {
    fundamental = std::max(fundamental, magnitude[k]);
  }
  double worst = 0.0;
  for (std::size_t k = 1; k + 1 < magnitude.size(); ++k) {
    if (magnitude[k] < magnitude[k - 1] || magnitude[k] < magnitude[k + 1]) {
      continue;
    }
    const double harmonic = static_cast<double>(k) * bin / f0;
    if (std::abs(harmonic - std::round(harmonic)) * f0 / bin <= 5.0) {
      continue;
    }
    worst = std::max(worst, magnitude[k]);
  }
  return 20.0 * std::log10(std::max(worst, 1e-300) / fundamental);
}

}  // namespace keyshow::testing
