// A machine that does nothing: no clock, no keys, no display, no timer. A
// test's fake machine derives from it and states only what it changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "machine/machine.hpp"

namespace keyshow {

class NullMachine : public Machine {
 public:
  TimeOfDay ReadTimeOfDay() override { return {}; }
  std::optional<Key> TakeKey() override { return std::nullopt; }
  void EmptyKeyBuffer() override {}
  bool TakeBreak() override { return false; }
  void SetSpeaker(int /*hz*/) override {}
  void StartTimer(TimerClient& /*client*/) override {}
  void StopTimer() override {}
  void Idle(IdleFor /*what*/) override {}
  bool EnterGraphicsMode(const Picture& /*picture*/, std::string& why) override {
    why = "no display";
    return false;
  }
  void WriteConsole(std::string_view /*text*/) override {}
  bool IsInteractive() override { return false; }
  void Record(const Event& /*event*/) override {}
  void EndRun(int /*exit_code*/) override {}
};

}  // namespace keyshow
