#include "machine/synth/sound_time_line.hpp"

#include <algorithm>

namespace keyshow {

void SoundTimeLine::Restart() {
  has_measure_ = false;
  in_stretch_ = false;
}

namespace {

// How long after the device opens its server may still take more ahead
// (units, 1.5 s): a stretch begun meanwhile is given one lead more.
constexpr std::int64_t kSettling = 1789773;

}  // namespace

void SoundTimeLine::BeginBuffer(std::int64_t now, std::int64_t head, std::int64_t length,
                                std::int64_t earliest) {
  head_ = head;
  earliest_ = earliest;
  latest_ = head + length + lead_ - now;
  if (!has_measure_) {
    opened_ = head;
  }
  measured_ = has_measure_ ? measured_ + (latest_ - measured_) / 8 : latest_;
  has_measure_ = true;
}

std::int64_t SoundTimeLine::Place(std::int64_t t, int hz) {
  // A silence long enough, and played: what sounds next may begin afresh.
  if (in_stretch_ && last_hz_ == 0 && t - last_t_ >= kGap && last_ < head_) {
    in_stretch_ = false;
  }
  if (!in_stretch_) {
    in_stretch_ = true;
    // Never closer than the latest callback asks for: the device may have
    // just begun to take more ahead.
    offset_ = std::max({measured_, latest_, head_ + lead_ - t});
    if (head_ - opened_ < kSettling) {
      offset_ += settling_lead_;
    }
    last_ = earliest_;
  }
  // Too late for its place: the rest of the stretch moves on with it, to
  // the device's present pace, so that the next changes are not late too.
  if (t + offset_ < earliest_) {
    offset_ = std::max(earliest_ - t, latest_);
  }
  last_ = std::max(last_, t + offset_);
  last_t_ = t;
  last_hz_ = hz;
  return last_;
}

}  // namespace keyshow
