// The UI's cost per frame for a HUD-sized tree (12 panels of 31 nodes: 372 nodes, 120 texts):
// nothing written, every text written again with the same string, and one
// text changed per frame. Rewriting unchanged text must cost what writing
// nothing costs (no shaping, no layout). The layout alone is measured too, in
// full and after one text changed, beside Yoga's when a Yoga build is given
// (yoga_peer.cpp). Run with build/bench/ui/ui_bench.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <set>
#include <utility>

#include "hud.hpp"

namespace quarn::bench {
namespace {

void BM_FrameNothingWritten(benchmark::State& state) {
  Hud hud;
  for (auto _ : state) hud.app.update();
  state.counters["layouts"] = static_cast<double>(hud.app.world().resource<LayoutStats>().layouts);
}
BENCHMARK(BM_FrameNothingWritten)->Unit(benchmark::kMicrosecond);

void BM_FrameSameTextRewritten(benchmark::State& state) {
  Hud hud;
  World& w = hud.app.world();
  for (auto _ : state) {
    for (std::size_t i = 0; i < hud.texts.size(); ++i) {
      if (Text* t = w.get_mut<Text>(hud.texts[i])) t->value = hud.values[i];
    }
    hud.app.update();
  }
  state.counters["layouts"] = static_cast<double>(w.resource<LayoutStats>().layouts);
}
BENCHMARK(BM_FrameSameTextRewritten)->Unit(benchmark::kMicrosecond);

void BM_FrameOneTextChanged(benchmark::State& state) {
  Hud hud;
  World& w = hud.app.world();
  int n = 0;
  for (auto _ : state) {
    if (Text* t = w.get_mut<Text>(hud.texts[0])) t->value = (++n & 1) ? "Stone 41" : "Stone 42";
    hud.app.update();
  }
  state.counters["layouts"] = static_cast<double>(w.resource<LayoutStats>().layouts);
}
BENCHMARK(BM_FrameOneTextChanged)->Unit(benchmark::kMicrosecond);

// The layout pass alone: the first text's shaping swapped for another
// (what shaping does to it), then its panel laid out again, as the frame does.
void BM_LayoutOneTextChanged(benchmark::State& state) {
  Hud hud;
  World& w = hud.app.world();
  ShapedText a = hud.shaped(0, "Stone 41"), b = hud.shaped(0, "Stone 42");
  const std::set<Entity> only{hud.roots[0]};
  LayoutMemo memo;
  compute_layout(w, kViewport, &only, false, &memo);
  int n = 0;
  for (auto _ : state) {
    TextLayoutInfo& info = must(w.get_mut<TextLayoutInfo>(hud.texts[0]));
    std::swap(info.shaped, (++n & 1) ? a : b);
    info.wrap_width.reset();
    info.lines.clear();
    info.glyphs_stale = true;
    ++info.shape_count;
    compute_layout(w, kViewport, &only, false, &memo);
  }
}
BENCHMARK(BM_LayoutOneTextChanged)->Unit(benchmark::kMicrosecond);

// Every panel laid out from nothing (no measurements kept from earlier runs).
void BM_LayoutFull(benchmark::State& state) {
  Hud hud;
  World& w = hud.app.world();
  const std::set<Entity> all(hud.roots.begin(), hud.roots.end());
  for (auto _ : state) compute_layout(w, kViewport, &all, false);
}
BENCHMARK(BM_LayoutFull)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defined by yoga_peer.cpp when the bench is built beside Yoga: checks that
// Yoga lays the tree out as we do and says so; false when there is no peer.
bool yoga_peer_report();

}  // namespace quarn::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!quarn::bench::yoga_peer_report()) {
    std::printf("ui_bench: no Yoga peer in this build (configure with -DQUARN_YOGA_DIR=<Yoga build>)\n");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
