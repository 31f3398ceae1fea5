// The speaker's sound of a simulated run as a WAV file: 48000 Hz, mono,
// 16-bit PCM, sample 0 at simulated time 0, through the same synthesizer
// that the desktop plays. It renders as simulated time moves on, so memory
// stays the same however long the run.
#pragma once

#include <sndfile.h>

#include <array>
#include <cstdint>
#include <string>

#include "machine/synth/square_synth.hpp"
#include "machine/virtual/virtual_machine.hpp"

namespace keyshow {

class WavRecorder final : public SpeakerSink {
 public:
  WavRecorder() = default;
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;
  ~WavRecorder();

  // Creates the file, or empties it. False, with the reason, when it
  // cannot be written.
  bool Open(const std::string& path, std::string& why);
  [[nodiscard]] bool is_open() const { return file_ != nullptr; }

  // The speaker changed at simulated time t.
  void OnSpeaker(std::int64_t t, int hz) override;
  // Renders up to the end of the run at time t and finishes the file.
  void OnEnd(std::int64_t t) override;

  // Finishes the file (OnEnd does it too). False, with the reason, when
  // any of it could not be written.
  bool Close(std::string& why);

  // Samples written so far.
  [[nodiscard]] std::int64_t samples() const { return synth_.rendered(); }

 private:
  // Renders and writes every sample before `sample`.
  void RenderTo(std::int64_t sample);

  SquareSynth synth_{kSampleRate};
  SNDFILE* file_ = nullptr;
  std::string error_;  // the first write error, if any
  std::array<std::int16_t, 4096> block_{};
};

}  // namespace keyshow
