// `keyshow simulate` under Node writes the trace only: frames and WAV files
// need libpng and libsndfile, which this build leaves out. Asking for them
// is a clear one-line error before the run starts.
#include <string>

#include "machine/virtual/png_frames.hpp"
#include "machine/virtual/wav_recorder.hpp"

namespace keyshow {

namespace {
constexpr const char* kNotInThisBuild =
    "the Node build writes no frames or WAV files; use the native keyshow for those";
}  // namespace

bool PrepareFramesFolder(const std::filesystem::path& /*folder*/, std::string& why) {
  why = kNotInThisBuild;
  return false;
}

std::string PngFrames::SaveFrame(const Picture& /*picture*/) { return {}; }

WavRecorder::~WavRecorder() = default;

bool WavRecorder::Open(const std::string& /*path*/, std::string& why) {
  why = kNotInThisBuild;
  return false;
}

void WavRecorder::OnSpeaker(std::int64_t /*t*/, int /*hz*/) {}
void WavRecorder::OnEnd(std::int64_t /*t*/) {}
bool WavRecorder::Close(std::string& /*why*/) { return true; }

}  // namespace keyshow
