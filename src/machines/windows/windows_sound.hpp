// The speaker as real sound on Windows: the synthesizer played through the
// default output device in WASAPI's shared mode, fed when the device asks
// (its event), on a sound thread of its own. Speaker changes are queued
// with the show's times and placed on the sound's own time line as the
// buffers are filled. No device, or one that goes away: the show plays on
// silently, one line says so, and the sound comes back with a device.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "machine/synth/square_synth.hpp"
#include "machines/windows/windows_clock.hpp"

namespace keyshow {

class WindowsSound {
 public:
  // Without a device this long, one is looked for again.
  static constexpr int kRetryMilliseconds = 1000;

  // With `sound`, the speaker's changes are kept from now on for the
  // device to be opened; without, nothing is ever opened.
  WindowsSound(const WindowsClock& clock, bool sound);
  WindowsSound(const WindowsSound&) = delete;
  WindowsSound& operator=(const WindowsSound&) = delete;
  ~WindowsSound() { Close(); }

  // Starts the sound thread, which opens the device; the caller goes on
  // at once.
  void OpenAside();
  // Closes the device and ends the sound thread.
  void Close();

  // A speaker change at time t (units of the clock). One thread at a time;
  // never blocks.
  void Submit(std::int64_t t, int hz);

  // Closes the device while the show waits in silence; Resume opens it
  // again. Both only ask the sound thread.
  void Suspend();
  void Resume();
  [[nodiscard]] bool IsOpen() const { return open_.load(); }

  // Once each time the sound is lost (no device, or it went away): the line
  // to write, without "keyshow: ".
  bool TakeNotice(std::string& line);

 private:
  enum class Want : std::uint8_t { kOpen, kClosed, kEnd };
  struct Device;  // the open device: COM objects, the synthesizer, its time line

  void Run();
  void Post(Want want);
  [[nodiscard]] Want Wanted();
  void Notice(const std::string& line);

  const WindowsClock& clock_;
  const bool sound_;
  SpeakerChangeRing changes_;  // from the show's side to the sound thread
  std::mutex mutex_;
  Want want_ = Want::kOpen;  // under mutex_, as is notice_
  std::string notice_;
  bool suspended_ = false;  // the show's side
  std::atomic<bool> open_{false};
  void* control_ = nullptr;  // an event: the wish changed
  std::thread thread_;
};

}  // namespace keyshow
