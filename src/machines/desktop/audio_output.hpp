// The speaker as real sound: the synthesizer played through an SDL audio
// device at 48000 Hz. Speaker changes are queued with the show's times and
// placed on the sound's own time line by the audio callback (see
// SoundTimeLine), a small latency after they happen.
//
// A sound server may stop answering (a stopped or overloaded server, a
// frozen session bus): every SDL audio call that can wait for it (the
// subsystem's start and end, opening, starting and closing the device)
// runs on a sound-device thread of its own. The show's thread only posts
// what it wants and never waits for that thread, but for a bounded time
// at the very end, so that a hung server costs the sound and nothing else.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "machine/synth/sound_time_line.hpp"
#include "machine/synth/square_synth.hpp"

namespace keyshow {

class AudioOutput {
 public:
  using Clock = std::chrono::steady_clock;
  // At most 512 frames a buffer: about 10.7 ms at 48000 Hz. Through
  // PulseAudio, 1024 frames would cost the server less but take key to
  // sound past 50 ms; 256 or 384 cost it more and, on a loaded machine,
  // left gaps in the tones (figures in docs/performance.md).
  static constexpr int kBufferFrames = 512;
  // How far ahead of the buffer being filled a change is placed: one more
  // buffer, so that a change made just after a callback still lands in the
  // next one at its own position, also when the timer ran it up to its
  // slack late and the callbacks come unevenly. Half a buffer of 1024
  // frames was not enough: tones through PulseAudio came out up to 20 ms
  // long.
  static constexpr int kLeadFrames = kBufferFrames;
  // What a stretch begun while the device settles after an opening is
  // given more: through PulseAudio, whose latency may still grow then,
  // half a lead (a whole one took key to sound past 40 ms); through SDL's
  // pipewire driver nothing, as PipeWire's latency is set by its graph's
  // cycle and does not grow after the start.
  static constexpr int kSettlingFrames = kLeadFrames / 2;
  // A device call or a running device's callbacks held up this long: the
  // sound server does not answer.
  static constexpr std::chrono::seconds kHungAfter{3};
  // At the end, once the window has gone, how long Close waits for the
  // device to close: a device open for a while closes in about 40 ms, but
  // through PulseAudio one opened less than 2 s before closes only then.
  static constexpr std::chrono::milliseconds kLongestClose{500};

  // When the show itself last went on after it was stopped (SIGSTOP, a
  // suspended session): the sound server is not blamed for that time.
  using ContinuedAt = std::function<Clock::time_point()>;

  // `start` is time 0 of the times handed to Submit. With `sound`, the
  // speaker changes are kept from now on for the device to be opened.
  AudioOutput(Clock::time_point start, bool sound, ContinuedAt continued_at = {});
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  ~AudioOutput() { Close(); }

  // Starts the sound-device thread, which opens the device; the caller
  // goes on at once, and the speaker changes made meanwhile are played
  // once it runs. A failure is told by TakeOpenFailure.
  void OpenAside();
  // Once, after OpenAside found no device: true with the reason.
  bool TakeOpenFailure(std::string& why);
  // Once a run, when the sound server has stopped answering: true.
  bool TakeHungNotice();
  // When TakeHungNotice may next turn true, while a device call is under way.
  [[nodiscard]] std::optional<Clock::time_point> HungCheckDue() const;
  // Asks the device thread to close everything, and goes on at once.
  void RequestClose();
  // Asks the same and waits for it at most kLongestClose. A thread still
  // held up by the server is left behind.
  void Close();
  // True once Close left the device thread behind: SDL's audio is still
  // in its hands, so SDL must not be shut down as a whole.
  [[nodiscard]] bool LeftBehind() const { return left_behind_; }
  [[nodiscard]] bool IsOpen() const;

  // A speaker change at time t (units of 1/1193182 s since start). One
  // thread at a time; does nothing once no device could be opened.
  void Submit(std::int64_t t, int hz);

  // Closes the device while the show waits in silence, so that nothing
  // runs while a key is awaited; Resume opens it again. Both only post the
  // request to the device thread, from the show's thread. The sound's
  // time line goes on from where it stopped.
  void Suspend();
  void Resume();

 private:
  // What the show and the device thread share; the device thread holds it
  // too, so that it outlives an AudioOutput that had to leave it behind.
  struct Device;

  // Since when a device call (ns from start) or the callbacks stand still,
  // for the watch: not before the show itself last went on.
  [[nodiscard]] std::int64_t WatchedSince(std::int64_t since) const;

  std::shared_ptr<Device> device_;
  ContinuedAt continued_at_;
  std::thread thread_;
  bool suspended_ = false;
  bool hung_told_ = false;
  bool left_behind_ = false;
};

}  // namespace keyshow
