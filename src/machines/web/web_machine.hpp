// The web machine: the show in a browser page. The canvas shows the
// picture, Web Audio plays the speaker, the page's key and pointer events
// are the keyboard, and the page's clocks give the time. The show runs on
// the page's one thread; its waiting loops give control back to the browser
// in Idle (Asyncify), which sleeps until the next thing that can end the
// wait. The page's side of each call is in page/keyshow-page.js.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "machine/input_rules.hpp"
#include "machine/machine.hpp"
#include "machine/machine_time.hpp"
#include "machine/silence_rule.hpp"
#include "machines/web/input_record.hpp"

namespace keyshow {

class WebMachine final : public Machine {
 public:
  // trace: keep every event in the page's trace. Tells the page the
  // show's unit of time.
  explicit WebMachine(bool trace);

  TimeOfDay ReadTimeOfDay() override;
  std::optional<Key> TakeKey() override;
  void EmptyKeyBuffer() override;
  bool TakeBreak() override;
  void SetSpeaker(int hz) override;
  void StartTimer(TimerClient& client) override { timer_.Start(client, Now()); }
  void StopTimer() override { timer_.Stop(); }
  void Idle(IdleFor what) override;
  bool EnterGraphicsMode(const Picture& picture, std::string& why) override;
  void WriteConsole(std::string_view text) override;
  bool IsInteractive() override { return true; }
  void Record(const Event& event) override;
  void EndRun(int exit_code) override;

  // The first text the show wrote on the screen: after a fatal error, its
  // message, for the page to show.
  [[nodiscard]] const std::string& first_text() const { return first_text_; }

 private:
  // Units of 1/1193182 s since the run began, by the page's clock (which
  // stands still while the page is hidden).
  static std::int64_t Now();
  // Inside a timer period: that period's time; otherwise now.
  [[nodiscard]] std::int64_t Stamp() const {
    return timer_.in_period() ? timer_.period_time() : Now();
  }
  // The page's clock in nanoseconds, the input rules' time.
  static std::int64_t NowNanos();
  // Feeds the page's input records to the input rules.
  void TakeInput();
  // How long Idle may sleep: `ms`, or less for a hold or the silence rule
  // (-1: until woken). In a key wait it also stops the page's audio clock
  // once the silence rule says so.
  double SleepMs(IdleFor what, double ms);
  // Hands the picture to the page when it changed since it was last handed.
  void ShowPicture();

  bool trace_;
  PeriodTimer timer_;
  InputRules input_;
  InputRecord record_{};
  SilenceRule silence_;
  bool quiet_ = false;  // the page's audio clock is stopped by the silence rule
  const Picture* picture_ = nullptr;
  std::uint64_t shown_version_ = 0;
  bool shown_ = false;
  std::array<std::uint32_t, 4> rgb_{};  // read by the page when it paints
  std::string line_;                    // the console line being written
  std::string first_text_;
};

}  // namespace keyshow
