// The page's entry: one run of the show per start gesture.
#include <emscripten.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "machine/trace_line.hpp"
#include "machines/web/web_machine.hpp"
#include "services/run_end.hpp"
#include "services/services.hpp"
#include "show/scheduler.hpp"

// NOLINTNEXTLINE: JavaScript body
EM_JS(void, keyshow_page_fatal, (const char* text), { Module.page.fatal(UTF8ToString(text)); });

// Plays one run; returns its exit status once the run has ended. `trace`:
// keep the run's trace in the page.
extern "C" EMSCRIPTEN_KEEPALIVE int keyshow_run(int trace) {
  keyshow::WebMachine machine(trace != 0);
  bool escaped = false;
  const int status = keyshow::PlayRun(machine, [&escaped](const std::exception& error) {
    escaped = true;
    keyshow_page_fatal(error.what());
  });
  if (status != keyshow::kExitNormal && !escaped) {
    keyshow_page_fatal(machine.first_text().c_str());
  }
  return status;
}

namespace {

// A machine for the warm-up: simulated time that moves only in Idle, a key
// at every key wait, Ctrl+Break once a few rounds have played, and nothing
// shown, sounded or kept (each event is formatted as a traced run would).
class WarmUpMachine final : public keyshow::Machine {
 public:
  keyshow::TimeOfDay ReadTimeOfDay() override {
    return keyshow::TimeOfDayFromHundredths(kNoon + keyshow::HundredthsIn(now_));
  }
  std::optional<keyshow::Key> TakeKey() override { return keys_.Pop(); }
  void EmptyKeyBuffer() override { keys_.Clear(); }
  bool TakeBreak() override {
    if (rounds_ <= kRounds || broken_) {
      return false;
    }
    broken_ = true;
    return true;
  }
  void SetSpeaker(int hz) override {
    Record(keyshow::Event{.kind = keyshow::EventKind::kSpeaker, .a = hz});
  }
  void StartTimer(keyshow::TimerClient& client) override { timer_.Start(client, now_); }
  void StopTimer() override { timer_.Stop(); }
  void Idle(keyshow::IdleFor what) override {
    if (timer_.on() && timer_.next() <= now_) {
      timer_.RunDue(now_);
      return;
    }
    if (what == keyshow::IdleFor::kKey && keys_.Size() == 0) {
      keys_.Push(keyshow::Key::Character('k'));
    }
    now_ = timer_.on() ? timer_.next() : now_ + keyshow::kUnitsPerSecond / 100;
    if (now_ > kTimeLimit) {
      throw std::runtime_error("the warm-up went on too long");
    }
  }
  bool EnterGraphicsMode(const keyshow::Picture& /*picture*/, std::string& /*why*/) override {
    return true;
  }
  void WriteConsole(std::string_view /*text*/) override {}
  bool IsInteractive() override { return true; }
  void Record(const keyshow::Event& event) override {
    if (event.kind == keyshow::EventKind::kRound) {
      ++rounds_;
    }
    formatted_ += keyshow::TraceLine(now_, event).size();
  }
  void EndRun(int /*exit_code*/) override { timer_.Stop(); }

 private:
  static constexpr std::int64_t kNoon = 12LL * 60 * 60 * 100;
  static constexpr int kRounds = 6;
  static constexpr std::int64_t kTimeLimit = 600 * keyshow::kUnitsPerSecond;
  std::int64_t now_ = 0;
  keyshow::PeriodTimer timer_;
  keyshow::KeyBuffer keys_;
  int rounds_ = 0;
  bool broken_ = false;
  std::size_t formatted_ = 0;
};

}  // namespace

// Plays a few rounds on the warm-up machine and throws everything away.
// Called once the module is loaded, so that the browser has compiled the
// show's code before the first gesture instead of interpreting it while
// the first picture is due (WebKit starts a module's code in its
// interpreter). The show itself starts only with the gesture.
extern "C" EMSCRIPTEN_KEEPALIVE void keyshow_warm_up() {
  WarmUpMachine machine;
  // Only a warm-up: the real run reports its own errors.
  keyshow::PlayRun(machine, [](const std::exception& /*error*/) {});
}
