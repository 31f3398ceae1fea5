// A virtual machine and the services on it, for running real show code in
// simulated time and looking at what it did.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "machine/trace_line.hpp"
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

namespace keyshow::testing {

// What the show did, one short line per event (the speaker left out):
// "clear", "mode", "colors 7 0", "tone 600 16", "pause 0.5", "pause-end",
// "wait scene", "key", "reseed", "round 4".
inline std::vector<std::string> Script(const Rig& rig) {
  std::vector<std::string> out;
  for (const auto& [t, e] : rig.machine.events()) {
    switch (e.kind) {
      case EventKind::kClear: out.emplace_back("clear"); break;
      case EventKind::kMode: out.emplace_back("mode"); break;
      case EventKind::kColors:
        out.push_back("colors " + std::to_string(e.a) + " " + std::to_string(e.b));
        break;
      case EventKind::kTone:
        out.push_back("tone " + std::to_string(e.a) + " " + std::to_string(e.b));
        break;
      case EventKind::kPause: out.push_back("pause " + ExactNumber(e.number, true)); break;
      case EventKind::kPauseEnd: out.emplace_back("pause-end"); break;
      case EventKind::kWait:
        out.emplace_back(e.by == WaitBy::kScene       ? "wait scene"
                         : e.by == WaitBy::kScheduler ? "wait scheduler"
                                                      : "wait prompt");
        break;
      case EventKind::kKey: out.emplace_back("key"); break;
      case EventKind::kReseed: out.emplace_back("reseed"); break;
      case EventKind::kRound: out.push_back("round " + std::to_string(e.a)); break;
      default: break;
    }
  }
  return out;
}

// The box that holds every pixel of one colour, within a part of the
// picture (the whole of it by default).
struct Bounds {
  int left = kScreenWidth;
  int top = kScreenHeight;
  int right = -1;
  int bottom = -1;
  bool operator==(const Bounds&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Bounds& b) {
  return out << "x " << b.left << " to " << b.right << ", y " << b.top << " to " << b.bottom;
}
inline Bounds BoundsOf(const Picture& picture, int colour,
                       Bounds within = {0, 0, kScreenWidth - 1, kScreenHeight - 1}) {
  Bounds bounds;
  for (int y = within.top; y <= within.bottom; ++y) {
    for (int x = within.left; x <= within.right; ++x) {
      if (picture.At(x, y) == colour) {
        bounds.left = std::min(bounds.left, x);
        bounds.right = std::max(bounds.right, x);
        bounds.top = std::min(bounds.top, y);
        bounds.bottom = std::max(bounds.bottom, y);
      }
    }
  }
  return bounds;
}

// Lines repeated: Repeat(3, {"a", "b"}) is a, b, a, b, a, b.
inline std::vector<std::string> Repeat(int times, const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), lines.begin(), lines.end());
  return out;
}

inline std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace keyshow::testing
