// A virtual machine and the services on it, for running real show code in
// simulated time and looking at what it did.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/virtual/virtual_machine.hpp"
#include "services/run_end.hpp"
#include "services/services.hpp"

namespace keyshow::testing {

inline std::int64_t Seconds(double s) {
  return std::llround(s * static_cast<double>(kUnitsPerSecond));
}

struct Rig {
  explicit Rig(VirtualOptions options = {}) : machine(std::move(options)), services(machine) {}

  // The events of one kind, in order.
  [[nodiscard]] std::vector<std::pair<std::int64_t, Event>> Of(EventKind kind) const {
    std::vector<std::pair<std::int64_t, Event>> out;
    for (const auto& entry : machine.events()) {
      if (entry.second.kind == kind) {
        out.push_back(entry);
      }
    }
    return out;
  }

  // The tones queued, as (hz, periods).
  [[nodiscard]] std::vector<std::pair<int, int>> Tones() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& [t, event] : Of(EventKind::kTone)) {
      out.emplace_back(static_cast<int>(event.a), static_cast<int>(event.b));
    }
    return out;
  }

  // Lets simulated time run to exactly t (keys waiting are emptied).
  void AdvanceTo(std::int64_t t) {
    machine.PressKeyAt(t);
    while (machine.now() < t) {
      machine.Idle(IdleFor::kKey);
    }
    machine.EmptyKeyBuffer();
  }

  // Lets simulated time run until the tone player has switched off.
  void DrainTones() {
    while (machine.timer_on()) {
      machine.Idle(IdleFor::kTone);
    }
  }

  VirtualMachine machine;
  Services services;
};

// Whether code ends the run with Ctrl+Break.
inline bool EndsWithBreak(const std::function<void()>& code) {
  try {
    code();
  } catch (const BreakPressed&) {
    return true;
  }
  return false;
}

}  // namespace keyshow::testing
