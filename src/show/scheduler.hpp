// The run of the show: seeding, the scene table and the no-repeat pick.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>

namespace keyshow {

class Machine;
class Services;

using SceneNumber = std::int16_t;
using Scene = void (*)(Services&);

// Scene numbers 1 to 8 name a scene; 9 names none.
inline constexpr SceneNumber kNoScene = 9;

class Scheduler {
 public:
  explicit Scheduler(Services& services) : services_(services) {}

  // Seeds the generator from the clock and plays rounds until the run is
  // ended by Ctrl+Break or a fatal error, which unwind out of it.
  [[noreturn]] void RunShow();
  // Draws one value and applies the no-repeat rule against lastScene.
  SceneNumber PickScene();

  [[nodiscard]] SceneNumber last_scene() const { return lastScene; }

 private:
  Services& services_;
  SceneNumber lastScene = 0;  // NOLINT(readability-identifier-naming): the show's own name
};

// The scene of each number 1 to 8; nullptr for a number whose scene plays
// nothing.
Scene SceneFor(SceneNumber number);

// Plays the show on the services' machine until it ends, runs the end of
// the run once, and returns the exit status.
int PlayShow(Services& services);

// Starts one run on `machine` and plays it to its end: the services on the
// machine, the show, the end of the run; returns the exit status. Every
// entry point starts its runs here (the desktop, simulate, the page). An
// error that escapes the show, none of its own (a time limit of the
// machine's, memory), is handed to `escaped`; the run then ends there with
// status 1.
int PlayRun(Machine& machine, const std::function<void(const std::exception&)>& escaped);

}  // namespace keyshow
