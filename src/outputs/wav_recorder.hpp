// The speaker's sound of a simulated run as a WAV file: 48000 Hz, mono,
// 16-bit PCM, sample 0 at simulated time 0, through the same synthesizer
// that the desktop plays. It renders as simulated time moves on, so memory
// stays the same however long the run.
//
// The file is written under a hidden name beside the one asked for and
// moved into place only when it is complete, so that the named path never
// holds half a file; both go through the folder's descriptor, so that a
// folder moved meanwhile keeps the finished file and nothing else. Past 4 GiB it becomes RF64,
// which WAV cannot hold; smaller files stay plain WAV.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "machine/synth/square_synth.hpp"
#include "machine/virtual/virtual_machine.hpp"

namespace keyshow {

// Removes the unfinished file of the recorder opened last, if there is
// one: for a handler of a signal that ends the process at once. Safe to
// call from a signal handler.
void RemoveUnfinishedWav();

// Whether this build writes WAV files at all; false, with the reason, when
// it does not.
bool CanWriteWavFiles(std::string& why);

class WavRecorder final : public SpeakerSink {
 public:
  WavRecorder();
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;
  // A file never closed is removed: it holds no finished run.
  ~WavRecorder();

  // Creates the temporary file beside `path`. False, with the reason, when
  // it cannot be written. `label` names the file in errors; by default
  // "the WAV file 'PATH'".
  bool Open(const std::filesystem::path& path, std::string& why, const std::string& label = "");
  [[nodiscard]] bool is_open() const { return file_ != nullptr; }

  // The speaker changed at simulated time t. Throws std::runtime_error at
  // the first write that fails.
  void OnSpeaker(std::int64_t t, int hz) override;
  // Renders up to the end of the run at time t; later changes are ignored.
  void OnEnd(std::int64_t t) override;

  // Finishes the file and moves it into place. False, with the reason (and
  // the temporary file removed), when any of it could not be written.
  bool Close(std::string& why);
  // Removes the unfinished file.
  void Discard();

  // Samples written so far.
  [[nodiscard]] std::int64_t samples() const { return synth_.rendered(); }

 private:
  // Renders and writes every sample before `sample`.
  void RenderTo(std::int64_t sample);
  // Closes the sound file and the descriptor; false with the reason.
  bool CloseFile(std::string& why);

  SquareSynth synth_{kSampleRate};
  struct SoundFile;  // libsndfile's handle, kept out of this header
  std::unique_ptr<SoundFile> file_;
  int fd_ = -1;
  int folder_ = -1;  // the folder of both files
  bool ended_ = false;
  std::string name_;       // its name in the folder
  std::string temporary_;  // the name it is written under meanwhile
  std::string label_;
  std::string error_;  // the first write error, if any
  std::array<std::int16_t, 4096> block_{};
};

}  // namespace keyshow
