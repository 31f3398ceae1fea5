// The drawing services on the virtual machine's screen.
#include <benchmark/benchmark.h>

#include "machine/virtual/virtual_machine.hpp"
#include "services/screen.hpp"

namespace keyshow {
namespace {

struct Bench {
  Bench() { screen.SetGraphicsMode(); }
  VirtualMachine machine{VirtualOptions{.keep_events = false}};
  Screen screen{machine};
};

void BM_DrawCircle(benchmark::State& state) {
  Bench bench;
  const auto radius = static_cast<float>(state.range(0));
  for (auto _ : state) {
    (void)_;
    bench.screen.DrawCircle({160, 100}, radius, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawCircle)->Arg(10)->Arg(100);

void BM_DrawCircleArc(benchmark::State& state) {
  Bench bench;
  const auto pi = static_cast<float>(3.14159265358979323846);
  for (auto _ : state) {
    (void)_;
    bench.screen.DrawCircle({160, 100}, 60, 1, 1.1F * pi, 1.9F * pi);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawCircleArc);

void BM_DrawLine(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    (void)_;
    bench.screen.DrawLine({0, 0}, {319, 199}, 2);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawLine);

void BM_DrawBoxFullScreen(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    (void)_;
    bench.screen.DrawBox({0, 0}, {319, 199}, 3);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawBoxFullScreen);

// The whole empty screen filled from its centre, with the fill colour as the
// border colour (as every scene calls it) and apart from it.
void BM_PaintRegionFullScreen(benchmark::State& state) {
  Bench bench;
  const bool apart = state.range(0) != 0;
  for (auto _ : state) {
    (void)_;
    state.PauseTiming();
    bench.screen.ClearScreen();
    state.ResumeTiming();
    bench.screen.PaintRegion({160, 100}, 1, apart ? 2 : 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PaintRegionFullScreen)->Arg(0)->Arg(1);

// The largest disc of the show: outline and fill of radius 100.
void BM_Disc100(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    (void)_;
    state.PauseTiming();
    bench.screen.ClearScreen();
    state.ResumeTiming();
    bench.screen.DrawCircle({160, 100}, 100, 3);
    bench.screen.PaintRegion({160, 100}, 3, 3);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Disc100);

}  // namespace
}  // namespace keyshow
