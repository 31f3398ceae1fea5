// The tone player: a queue of tones and the tone now sounding, driven by the
// machine's timer beside the show's thread. The queue and its two counts are
// the only data the two threads share; a mutex makes each change whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "machine/machine.hpp"

namespace keyshow {

struct Tone {
  int hz = 0;
  std::uint32_t periods = 0;  // length in timer periods
};

class TonePlayer final : public TimerClient {
 public:
  explicit TonePlayer(Machine& machine) : machine_(machine) {}
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  ~TonePlayer();

  // Whether a new tone must wait: two or more queued tones have not
  // started, or the sounding tone has two or more periods left.
  [[nodiscard]] bool MustWait() const;
  // Appends the tone and switches the player on if it is idle.
  void Enqueue(Tone tone);
  // Empties the queue, silences the speaker and switches the player off.
  void Stop();

  [[nodiscard]] bool IsOn() const;

  void OnTimerPeriod() override;
  [[nodiscard]] std::int64_t QuietPeriods() const override;

 private:
  // At most two tones wait behind the sounding one; one more place keeps
  // the ring simple.
  static constexpr std::size_t kQueueCapacity = 4;

  void SwitchSpeaker(int hz);

  Machine& machine_;
  mutable std::mutex mutex_;
  std::array<Tone, kQueueCapacity> queue_{};
  std::size_t queue_head_ = 0;
  std::size_t queued_ = 0;          // tones not started yet
  std::uint32_t periods_left_ = 0;  // of the sounding tone; 0 when none
  bool on_ = false;                 // the timer runs
  bool speaker_on_ = false;
};

}  // namespace keyshow
