// The services the show is built on: the screen, the tone player, the clock,
// the keyboard, the random generator, the Ctrl+Break check and the ending
// texts. One Services object serves one run on one machine.
#pragma once

#include <string>
#include <string_view>

#include "machine/machine.hpp"
#include "services/random_generator.hpp"
#include "services/screen.hpp"
#include "services/tone_player.hpp"

namespace keyshow {

class Services {
 public:
  explicit Services(Machine& machine) : machine_(machine), screen(machine), player_(machine) {}

  // Queues a tone of frequency hz (37 to 32767) lasting duration clock
  // ticks, after waiting while the queue is full, and returns at once.
  void PlayTone(int frequency, float duration);
  // Seconds since midnight, in the clock's steps.
  float ReadClock();
  // One key from the keyboard buffer: one character, or a zero byte and a
  // scan code for an extended key; empty when no key waits.
  std::string PollKey();
  float RandomUnit() { return random_.RandomUnit(); }
  void Reseed(double x);
  // Returns if Ctrl+Break was not pressed since the last check; otherwise
  // ends the run by throwing BreakPressed.
  void CheckBreak();

  // The ending texts: on the screen, on standard error and in the trace.
  void WriteText(std::string_view text);
  void NewLine();
  void StopTones() { player_.Stop(); }

  void Record(const Event& event) { machine_.Record(event); }
  Machine& machine() { return machine_; }
  RandomGenerator& random() { return random_; }
  TonePlayer& player() { return player_; }

 private:
  Machine& machine_;

 public:
  Screen screen;

 private:
  TonePlayer player_;
  RandomGenerator random_;
};

// Rounds a single-precision number to the nearest integer, halves to even.
int RoundToInt(float value);

}  // namespace keyshow
