// Where the show's speaker changes go on the sound's own time line. The
// audio callback places each change it takes up; the show's times and the
// sound's are both in units of 1/1193182 s.
//
// The changes of one stretch of sound (until the speaker has been off for
// a while and that has been played) share one offset, so
// that their spacing is exactly the show's: a late callback, or a sound
// server that takes more and more ahead while its latency settles, never
// squeezes them or stretches a tone. The offset only ever moves later
// within a stretch, and only when a change would otherwise come too late
// to be played where it belongs: the rest of the stretch is then delayed
// as a whole. Between stretches it follows the device's pace afresh. In
// the first 1.5 s after the device opens, while a sound server's latency
// may still grow, a stretch begins one lead further on.
#pragma once

#include <cstdint>

namespace keyshow {

class SoundTimeLine {
 public:
  // `lead`: how far beyond the end of the buffer being filled a change
  // made at the callback is placed, so that a change made just after a
  // callback still reaches the next one in time.
  explicit SoundTimeLine(std::int64_t lead) : lead_(lead), settling_lead_(lead) {}

  // What a stretch begun while the device settles is given more (one lead
  // unless set): nothing for a server whose latency does not grow. Before
  // the callbacks run.
  void SetSettlingLead(std::int64_t lead) { settling_lead_ = lead; }

  // The device starts afresh (opened again): its pace is measured anew.
  void Restart();

  // At each callback, before its changes are placed: the buffer to fill
  // begins at sound time `head` and is `length` long; the show's time is
  // `now`; a change placed before `earliest` could not be played exactly.
  void BeginBuffer(std::int64_t now, std::int64_t head, std::int64_t length, std::int64_t earliest);

  // The sound time of a change at show time t (changes in time order).
  std::int64_t Place(std::int64_t t, int hz);

  // A silence at least this long (units, 50 ms) ends a stretch: the rest
  // before the next may be a little longer or shorter than the show's.
  static constexpr std::int64_t kGap = 59659;

 private:
  std::int64_t lead_;
  std::int64_t settling_lead_;
  std::int64_t head_ = 0;
  std::int64_t earliest_ = 0;
  // The device's pace: sound time minus show time that a change made now
  // would get, followed smoothly, since callbacks come at an uneven pace.
  std::int64_t measured_ = 0;
  std::int64_t latest_ = 0;  // as the latest callback alone measures it
  bool has_measure_ = false;
  std::int64_t opened_ = 0;  // the head at the first callback since the opening
  // The stretch under way.
  bool in_stretch_ = false;
  std::int64_t offset_ = 0;
  std::int64_t last_ = 0;    // where its latest change went
  std::int64_t last_t_ = 0;  // and the show's time of it
  int last_hz_ = 0;
};

}  // namespace keyshow
