// What the synthesizer costs: each iteration renders one second of sound
// (48000 samples) in audio-callback-sized blocks, so the time per iteration
// is the cost of one second of audio.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "machine/machine.hpp"
#include "machine/synth/square_synth.hpp"

namespace keyshow {
namespace {

constexpr std::size_t kBlock = 512;

// Renders seconds of sound, handing over each change shortly before the
// block that reaches it, as the desktop machine would.
void RenderSeconds(benchmark::State& state, const std::vector<SpeakerChange>& pattern,
                   std::int64_t pattern_units) {
  SquareSynth synth;
  std::array<std::int16_t, kBlock> block{};
  std::size_t next = 0;
  std::int64_t offset = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop's own form
    const std::int64_t second_end = synth.rendered() + kSampleRate;
    while (synth.rendered() < second_end) {
      const std::int64_t reach =
          synth.rendered() + static_cast<std::int64_t>(kBlock) + SquareSynth::kLookahead;
      while (!pattern.empty()) {
        const SpeakerChange change{.t = pattern[next].t + offset, .hz = pattern[next].hz};
        if (synth.SampleAt(change.t) > reach || !synth.Submit(change)) {
          break;
        }
        if (++next == pattern.size()) {
          next = 0;
          offset += pattern_units;
        }
      }
      synth.Render(block.data(), block.size());
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kSampleRate);
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Silence(benchmark::State& state) { RenderSeconds(state, {}, 0); }

void BM_SteadyTone(benchmark::State& state) {
  RenderSeconds(state, {{.t = 0, .hz = static_cast<int>(state.range(0))}}, 0);
  state.SetLabel(std::to_string(state.range(0)) + " Hz");
}

// The alarm: 0.1-tick beeps of 2160 Hz with 0.1-tick gaps of 32000 Hz.
void BM_AlarmBeeps(benchmark::State& state) {
  RenderSeconds(state, {{.t = 0, .hz = 2160}, {.t = 3 * kTimerPeriodUnits, .hz = 32000}},
                6 * kTimerPeriodUnits);
}

// The falling whistle, seven 1-tick tones back to back, then silence.
void BM_FallingWhistle(benchmark::State& state) {
  std::vector<SpeakerChange> pattern;
  std::int64_t t = 0;
  for (int hz = 2000; hz >= 800; hz -= 200) {
    pattern.push_back({.t = t, .hz = hz});
    t += 33 * kTimerPeriodUnits;
  }
  pattern.push_back({.t = t, .hz = 0});
  RenderSeconds(state, pattern, t + kUnitsPerSecond / 2);
}

BENCHMARK(BM_Silence);
BENCHMARK(BM_SteadyTone)->Arg(400)->Arg(2160)->Arg(5000);
BENCHMARK(BM_AlarmBeeps);
BENCHMARK(BM_FallingWhistle);

}  // namespace
}  // namespace keyshow
