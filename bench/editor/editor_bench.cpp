// The composite editor's per-frame work, each beside its floor in the same run:
// a still document of 500 model parts (scene sync, tints, materials, gizmos,
// history) against a loop reading the same 500 transforms (in the document and
// on the entities), and a whole editor frame with the left button held and
// nothing to retint against one without.
// Run with build/bench/editor/editor_bench.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "dev/editor/editor_doc.hpp"
#include "dev/editor/editor_plugin.hpp"
#include "dev/editor/scene_sync.hpp"
#include "dev/editor/viewport_gizmos.hpp"
#include "kit/composite/composite_types.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/glb_writer.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/transform.hpp"

namespace {

using namespace quarn;
namespace editor = plugins::editor;

namespace fs = std::filesystem;

// A folder of its own with the twelve models the parts use (three materials
// each), the working directory while the benchmark runs.
struct BenchFolder {
  fs::path dir = fs::temp_directory_path() / ("quarn-editor-bench-" + std::to_string(::getpid()));
  fs::path previous = fs::current_path();
  BenchFolder() {
    fs::create_directories(dir / "assets/models/bench");
    for (int i = 0; i < 12; ++i) {
      engine::scene::GlbWriter w;
      std::vector<engine::scene::GlbPrimitive> prims;
      for (const char* name : {"Wall", "Roof", "Trim"}) {
        prims.push_back({engine::render::make_box(glm::vec3(1.0f)), w.add_material({name})});
      }
      const std::uint32_t mesh = w.add_mesh("part", std::move(prims));
      w.add_scene("scene", {w.add_node({"part", {}, mesh, {}, {}})});
      const auto bytes = w.write();
      std::ofstream(dir / fmt::format("assets/models/bench/part_{}.glb", i), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    fs::create_directories(dir / "assets/textures");
    const auto png = engine::encode_png(4, 4, std::vector<std::uint8_t>(4 * 4 * 4, 200));
    std::ofstream(dir / "assets/textures/PolygonFantasyKingdom_Texture_01_A.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    fs::current_path(dir);
  }
  ~BenchFolder() {
    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A headless editor (no renderer, so the lines the gizmos draw stay in
// DebugLines) holding `parts` model parts, three tinted each.
struct Editor {
  BenchFolder folder;
  engine::App app;
  explicit Editor(int parts) {
    spdlog::set_level(spdlog::level::err);  // the missing reference character is no news here
    editor::assemble_editor(app, std::nullopt, {false, false});
    app.init_resource<engine::render::DebugLines>();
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
    for (int i = 0; i < 30; ++i) {  // spawned, models loaded, history settled
      app.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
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
    benchmark::DoNotOptimize(w.resource<engine::render::DebugLines>().lines.size());
    w.resource_mut<engine::render::DebugLines>().lines.clear();
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_StillDocument500)->Unit(benchmark::kMicrosecond);

// The floor of a still frame: the 500 transforms read where they are kept,
// in the document's parts and on the part entities.
void BM_ReadTransforms500(benchmark::State& state) {
  Editor e(500);
  engine::World& w = e.world();
  for (auto _ : state) {
    const auto& parts = w.resource<editor::Doc>().def.parts;
    double sum = 0.0;
    for (const core::PartDef& p : parts) {
      sum += double(p.translation.x) + p.translation.y + p.translation.z + p.rotation[0] + p.rotation[1] +
             p.rotation[2] + p.rotation[3] + p.scale.x + p.scale.y + p.scale.z;
    }
    for (auto [part, t] : w.query<plugins::composite::CompositePart, engine::Transform>()) {
      sum += t.translation.x + t.translation.y + t.translation.z + double(t.rotation.w) + t.scale.x +
             static_cast<double>(part.index);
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
