// `keyshow simulate` in a build without libpng and libsndfile (under Node,
// on Windows) writes the trace only: frames and WAV files need them. Asking
// for them is a clear one-line error before anything is written. The build
// names itself in it (KEYSHOW_BUILD_NAME).
#include <string>

// This stand-in leaves the frame writer's own fields unused.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wunused-private-field"
#endif
#include "outputs/png_frames.hpp"
#include "outputs/wav_recorder.hpp"

namespace keyshow {

namespace {
#ifndef KEYSHOW_BUILD_NAME
#define KEYSHOW_BUILD_NAME "this build"
#endif
constexpr const char* kNotInThisBuild =
    KEYSHOW_BUILD_NAME " writes no frames or WAV files; use keyshow on Linux for those";
}  // namespace

bool CheckFramesFolder(const std::filesystem::path& /*folder*/, std::string& why) {
  why = kNotInThisBuild;
  return false;
}

// No frames are written here, so no file is one of them.
bool IsFrameName(const std::string& /*name*/) { return false; }

PngFrames::PngFrames(const std::filesystem::path& folder) : folder_(folder) {}
PngFrames::~PngFrames() = default;
std::string PngFrames::SaveFrame(const Picture& /*picture*/) { return {}; }

bool CanWriteWavFiles(std::string& why) {
  why = kNotInThisBuild;
  return false;
}

struct WavRecorder::SoundFile {};

WavRecorder::WavRecorder() = default;
WavRecorder::~WavRecorder() = default;

bool WavRecorder::Open(const std::filesystem::path& /*path*/, std::string& why,
                       const std::string& /*label*/) {
  why = kNotInThisBuild;
  return false;
}

void WavRecorder::OnSpeaker(std::int64_t /*t*/, int /*hz*/) {}
void WavRecorder::OnEnd(std::int64_t /*t*/) {}
bool WavRecorder::Close(std::string& /*why*/) { return true; }
void WavRecorder::Discard() {}
void RemoveUnfinishedWav() {}

}  // namespace keyshow
