// The synthesizer for the page's audio worklet: the same band-limited
// square wave as the desktop's and the WAV files', compiled to a small wasm
// module of its own that the worklet runs on the audio thread.
#include <emscripten.h>

#include <array>
#include <cstdint>
#include <memory>

#include "machine/machine.hpp"
#include "machine/synth/square_synth.hpp"

namespace {

std::unique_ptr<keyshow::SquareSynth> synth;
constexpr std::size_t kMaxBlock = 1024;
std::array<std::int16_t, kMaxBlock> samples{};
std::array<float, kMaxBlock> output{};

}  // namespace

extern "C" {

// A new synthesizer at the device's rate; its sample 0 is at time 0. (The
// old one goes first, so that the memory holds one at a time.)
EMSCRIPTEN_KEEPALIVE void synth_start(int sample_rate) {
  synth.reset();
  synth = std::make_unique<keyshow::SquareSynth>(sample_rate);
}

// The unit of the changes' times, per second.
EMSCRIPTEN_KEEPALIVE double synth_units_per_second() {
  return static_cast<double>(keyshow::kUnitsPerSecond);
}

// A speaker change at t units of 1/1193182 s; false when the synthesizer's
// ring is full.
EMSCRIPTEN_KEEPALIVE int synth_submit(double t, int hz) {
  return synth && synth->Submit(keyshow::SpeakerChange{.t = static_cast<std::int64_t>(t), .hz = hz})
             ? 1
             : 0;
}

// The next `count` samples (at most 1024) as floats; returns where they are.
EMSCRIPTEN_KEEPALIVE float* synth_render(int count) {
  const auto n = std::min(static_cast<std::size_t>(count), kMaxBlock);
  if (synth) {
    synth->Render(samples.data(), n);
  }
  for (std::size_t i = 0; i < n; ++i) {
    output[i] = static_cast<float>(samples[i]) / 32768.0F;
  }
  return output.data();
}

// Samples rendered so far.
EMSCRIPTEN_KEEPALIVE double synth_rendered() {
  return synth ? static_cast<double>(synth->rendered()) : 0.0;
}
}
