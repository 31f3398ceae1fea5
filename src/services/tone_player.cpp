#include "services/tone_player.hpp"

namespace keyshow {

TonePlayer::~TonePlayer() { Stop(); }

bool TonePlayer::MustWait() const {
  const std::lock_guard lock(mutex_);
  return queued_ >= 2 || periods_left_ >= 2;
}

std::int64_t TonePlayer::QuietPeriods() const {
  const std::lock_guard lock(mutex_);
  // Down to two periods left only the count changes: the period that leaves
  // one lets a new tone in, the one that leaves none switches the speaker.
  // A tone queued meanwhile changes neither.
  return on_ && periods_left_ > 2 ? static_cast<std::int64_t>(periods_left_) - 2 : 0;
}

bool TonePlayer::IsOn() const {
  const std::lock_guard lock(mutex_);
  return on_;
}

// The machine's timer is started and stopped with the lock held, so that a
// switch-off by the timer and a switch-on by the show can never cross.
void TonePlayer::Enqueue(Tone tone) {
  const std::lock_guard lock(mutex_);
  if (queued_ == kQueueCapacity) {
    return;  // cannot happen behind MustWait; never overwrite a tone
  }
  queue_[(queue_head_ + queued_) % kQueueCapacity] = tone;
  ++queued_;
  if (!on_) {
    on_ = true;
    machine_.StartTimer(*this);
  }
}

void TonePlayer::Stop() {
  const std::lock_guard lock(mutex_);
  queued_ = 0;
  queue_head_ = 0;
  periods_left_ = 0;
  SwitchSpeaker(0);
  if (on_) {
    on_ = false;
    machine_.StopTimer();
  }
}

void TonePlayer::OnTimerPeriod() {
  const std::lock_guard lock(mutex_);
  if (!on_) {
    return;
  }
  if (periods_left_ > 0) {
    --periods_left_;
  }
  if (periods_left_ > 0) {
    return;
  }
  if (queued_ > 0) {
    // The next tone starts at once, so queued tones leave no gap.
    const Tone next = queue_[queue_head_];
    queue_head_ = (queue_head_ + 1) % kQueueCapacity;
    --queued_;
    periods_left_ = next.periods;
    SwitchSpeaker(next.hz);
  } else {
    SwitchSpeaker(0);
    on_ = false;
    machine_.StopTimer();
  }
}

void TonePlayer::SwitchSpeaker(int hz) {
  if (hz == 0 && !speaker_on_) {
    return;
  }
  speaker_on_ = hz != 0;
  machine_.SetSpeaker(hz);
}

}  // namespace keyshow
