/*
 * Renders speaker changes into sound as simulated time advances and writes it with libsndfile.
 * Open starts a file, OnSpeaker and OnEnd push the rendering forward, and Close ends the file. The
 * first error stays in error_ from one Close to the next until Open clears it, so a failure during
 * the run can still be reported after it.
 */
#include "machine/virtual/wav_recorder.hpp"

#include <algorithm>

namespace keyshow {

WavRecorder::~WavRecorder() {
  std::string why;
  Close(why);
}

bool WavRecorder::Open(const std::string& path, std::string& why) {
  Close(why);
  error_.clear();
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file_ == nullptr) {
    why = sf_strerror(nullptr);
    return false;
  }
  return true;
}

void WavRecorder::OnSpeaker(std::int64_t t, int hz) {
  if (file_ == nullptr) {
    return;
  }
  // Everything before the change's reach is final: render it first, so
  // that the ring only ever holds the last few changes.
  RenderTo(synth_.SampleAt(t) - SquareSynth::kLookahead);
  while (!synth_.Submit(SpeakerChange{.t = t, .hz = hz})) {
    RenderTo(synth_.rendered() + 1);  // a full ring empties as time moves on
  }
}

void WavRecorder::OnEnd(std::int64_t t) {
  if (file_ == nullptr) {
    return;
  }
  RenderTo(synth_.SampleAt(t));
  // The reason is dropped here but stays in error_, so a later Close still returns false with it.
  std::string why;
  Close(why);
}

bool WavRecorder::Close(std::string& why) {
  if (file_ != nullptr) {
    const int closed = sf_close(file_);
    if (closed != 0 && error_.empty()) {
      error_ = sf_error_number(closed);
    }
    file_ = nullptr;
  }
  if (!error_.empty()) {
    why = error_;
    return false;
  }
  return true;
}

void WavRecorder::RenderTo(std::int64_t sample) {
  while (synth_.rendered() < sample) {
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(sample - synth_.rendered(), std::ssize(block_)));
    synth_.Render(block_.data(), count);
    // After the first failed write nothing more is written, but rendering goes on, so that
    // rendered() still reaches the target and the loop ends.
    if (error_.empty() && sf_write_short(file_, block_.data(), static_cast<sf_count_t>(count)) !=
                              static_cast<sf_count_t>(count)) {
      error_ = sf_strerror(file_);
    }
  }
}

}  // namespace keyshow
