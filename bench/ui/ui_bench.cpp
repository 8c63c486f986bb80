// The UI's cost per frame for a HUD-sized tree (12 panels of 31 nodes: 372 nodes, 120 texts):
// nothing written, every text written again with the same string, and one
// text changed per frame. Rewriting unchanged text must cost what writing
// nothing costs (no shaping, no layout). Run with build/bench/ui/ui_bench.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"
#include "quarn/engine/window.hpp"

namespace {

using namespace quarn::engine;
using namespace quarn::engine::ui;

struct Hud {
  App app;
  std::vector<Entity> texts;
  std::vector<std::string> values;

  Hud() {
    app.add_plugins(TimePlugin{}, TransformPlugin{});
    app.insert_resource(TimeUpdateStrategy::manual(1.0 / 60.0));
    Window window;
    window.resolution = {1920, 1080, 1.0f, std::nullopt};
    app.add_plugins(WindowPlugin{window, WindowBackend::Headless}, UiPlugin{});
    World& w = app.world();
    for (int panel = 0; panel < 12; ++panel) {
      Node root;
      root.position_type = PositionType::Absolute;
      root.left = px(static_cast<float>(panel % 4) * 400.0f);
      root.top = px(static_cast<float>(panel / 4) * 300.0f);
      root.flex_direction = FlexDirection::Column;
      root.padding = UiRect::axes(px(11.5f), px(10));
      root.row_gap = px(4);
      const Entity r = w.spawn(root, BackgroundColor{Color::srgba(0.9f, 0.8f, 0.6f)});
      for (int row = 0; row < 10; ++row) {
        Node line;
        line.column_gap = px(8);
        line.align_items = AlignItems::Center;
        const Entity l = w.spawn(line);
        w.set_parent(l, r);
        Node chip;
        chip.width = px(24);
        chip.height = px(24);
        const Entity c = w.spawn(chip, BackgroundColor{Color::srgba(0.72f, 0.5f, 0.16f)});
        w.set_parent(c, l);
        Text text;
        text.value = "Warehouse " + std::to_string(panel * 10 + row) + ": 120 wood, 40 stone";
        text.font_size = 12.0f;
        const Entity t = w.spawn(Node{}, text);
        w.set_parent(t, l);
        texts.push_back(t);
        values.push_back(text.value);
      }
    }
    app.update();
    app.update();
  }
};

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

}  // namespace

BENCHMARK_MAIN();
