// The composite editor's per-frame work, each beside its floor in the same run:
// a still document of 500 model parts (scene sync, tints, materials, gizmos,
// history) against a loop reading the same 500 transforms, and a whole editor
// frame with the left button held and nothing to retint against one without.
// Run with build/bench/editor/editor_bench.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "plugins/composite/composite_types.hpp"
#include "plugins/editor/editor_doc.hpp"
#include "plugins/editor/editor_plugin.hpp"
#include "plugins/editor/scene_sync.hpp"
#include "plugins/editor/viewport_gizmos.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/transform.hpp"

namespace {

using namespace quarn;
namespace editor = plugins::editor;

// A headless editor (no renderer) holding `parts` model parts, three tinted each.
struct Editor {
  engine::App app;
  explicit Editor(int parts) {
    editor::assemble_editor(app, std::nullopt, {false, false});
    app.insert_resource(engine::TimeUpdateStrategy::manual(1.0 / 60));
    editor::Doc& doc = app.world().resource_mut<editor::Doc>();
    doc.def.slots.push_back({"wall", {0.8f, 0.7f, 0.6f, 1.0f}});
    for (int i = 0; i < parts; ++i) {
      editor::add_model_part(doc, fmt::format("models/bench/part_{}.glb", i % 12));
      doc.def.parts.back().translation = {static_cast<float>(i % 25), 0.0f, static_cast<float>(i / 25)};
      auto& m = std::get<core::ModelPart>(doc.def.parts.back().kind);
      m.tints = {{"Wall", std::string("wall"), std::nullopt},
                 {"Roof", std::nullopt, core::Color{0.6f, 0.2f, 0.1f, 1.0f}},
                 {"Trim", std::nullopt, core::Color{0.3f, 0.2f, 0.1f, 1.0f}}};
    }
    doc.selected.reset();
    for (int i = 0; i < 8; ++i) app.update();  // spawned, tinted, history settled
  }
  engine::World& world() { return app.world(); }
};

void BM_StillDocument500(benchmark::State& state) {
  Editor e(500);
  engine::World& w = e.world();
  for (auto _ : state) {
    editor::sync_origin(w);
    editor::sync_parts(w);
    editor::retint_parts(w);
    editor::collect_materials(w);
    editor::draw_gizmos(w);
    editor::track_history(w);
    w.resource_mut<engine::render::DebugLines>().lines.clear();
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_StillDocument500)->Unit(benchmark::kMicrosecond);

void BM_ReadTransforms500(benchmark::State& state) {
  Editor e(500);
  engine::World& w = e.world();
  for (auto _ : state) {
    glm::dvec3 sum(0.0);
    for (auto [part, t] : w.query<plugins::composite::CompositePart, engine::Transform>()) {
      sum += t.translation * static_cast<double>(part.index + 1);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_ReadTransforms500)->Unit(benchmark::kMicrosecond);

void frame(benchmark::State& state, bool held) {
  Editor e(60);
  if (held) {
    engine::write_message(e.world(), engine::MouseButtonInput{engine::MouseButton::Left, 0,
                                                                engine::ButtonState::Pressed, {}});
  }
  for (int i = 0; i < 10; ++i) e.app.update();
  for (auto _ : state) e.app.update();
}
void BM_FrameButtonHeld(benchmark::State& state) { frame(state, true); }
void BM_FrameButtonUp(benchmark::State& state) { frame(state, false); }
BENCHMARK(BM_FrameButtonHeld)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameButtonUp)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
