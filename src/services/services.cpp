/*
 * Turns the show's requests for tones, clock readings, keys and text into calls on the machine,
 * the tone player and the screen. A tone's length is converted to timer periods, then the call
 * waits until the player has room, queues the tone and records it. Ctrl+Break and quit requests
 * surface as exceptions from CheckBreak, which the tone wait polls on each turn.
 */
#include "services/services.hpp"

#include <algorithm>
#include <cmath>

#include "machine/trace_line.hpp"
#include "services/run_end.hpp"

namespace keyshow {

namespace {
constexpr int kLowestFrequency = 37;
constexpr int kHighestFrequency = 32767;
constexpr double kTimerPeriodsPerTickPart = 22.0;  // 22 x duration, then x 1.5
constexpr double kLongestCount = 65535.0;
}  // namespace

int RoundToInt(float value) { return static_cast<int>(std::nearbyint(value)); }

void Services::PlayTone(int frequency, float duration) {
  if (frequency < kLowestFrequency || frequency > kHighestFrequency) {
    throw FatalError(kIllegalFunctionCall, "PlayTone: frequency " + std::to_string(frequency) +
                                               " Hz is outside 37 to 32767");
  }
  // Formed in double precision, where the product is exact.
  const double m = std::nearbyint(kTimerPeriodsPerTickPart * static_cast<double>(duration));
  // Written as a negation so that a NaN duration fails too.
  if (!(duration >= 0.0F) || m > kLongestCount) {
    throw FatalError(kIllegalFunctionCall, "PlayTone: duration " + ExactNumber(duration, true) +
                                               " ticks is negative or too long");
  }
  // A duration of 0.02 gives 0.44, rounded to 0: no tone, no break check, no trace entry.
  if (m == 0.0) {
    return;
  }
  // One tick gives m = 22 and 22 + 11 = 33 periods; half a tick gives 11 + 5 = 16. From m = 43690
  // on, the result stays at 65535.
  const double periods = std::min(m + std::floor(m / 2.0), kLongestCount);
  for (;;) {
    CheckBreak();
    if (!player_.MustWait()) {
      break;
    }
    machine_.Idle(IdleFor::kTone);
  }
  const auto length = static_cast<std::uint32_t>(periods);
  player_.Enqueue(Tone{.hz = frequency, .periods = length});
  machine_.Record(Event{.kind = EventKind::kTone, .a = frequency, .b = length});
}

float Services::ReadClock() {
  const TimeOfDay time = machine_.ReadTimeOfDay();
  const int hundredths =
      (((60 * time.hours + time.minutes) * 60 + time.seconds) * 100) + time.hundredths;
  // The quotient rounded to double and then to single precision is the
  // quotient rounded to single precision: no reading lies near a midpoint.
  return static_cast<float>(static_cast<double>(hundredths) / 100.0);
}

std::string Services::PollKey() {
  const std::optional<Key> key = machine_.TakeKey();
  if (!key) {
    return {};
  }
  // The zero byte counts as a character, so an extended key gives a string of length 2, not an
  // empty one.
  if (key->IsExtended()) {
    return std::string{'\0', static_cast<char>(key->scan_code)};
  }
  return std::string(1, static_cast<char>(key->character));
}

void Services::Reseed(double x) {
  random_.Reseed(x);
  machine_.Record(Event{.kind = EventKind::kReseed, .number = x});
}

void Services::CheckBreak() {
  // Tested first, so a request to quit wins over a pending Ctrl+Break.
  if (machine_.QuitRequested()) {
    throw QuitRequested{};
  }
  if (machine_.TakeBreak()) {
    throw BreakPressed{};
  }
}

void Services::WriteText(std::string_view text) {
  screen.WriteText(text);
  machine_.WriteConsole(text);
  machine_.Record(Event{.kind = EventKind::kText, .text = std::string(text)});
}

void Services::NewLine() {
  screen.NewLine();
  machine_.WriteConsole("\n");
}

}  // namespace keyshow
