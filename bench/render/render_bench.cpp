// Frame time on the software rasteriser at 1280x720 for many instances of one
// mesh, batched into instanced draws against one draw call per instance, and
// the CPU cost of culling and batching. Run with
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json build/bench/render/render_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "draw_list.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/render/renderer.hpp"
#include "quarn/engine/transform.hpp"

namespace {

using namespace quarn::engine::render;

struct Fixture {
  std::unique_ptr<Renderer> renderer;
  MeshId mesh;
  MaterialId material;
  MaterialId glass;  // blended
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    RendererOptions o;
    o.width = 1280;
    o.height = 720;
    auto r = Renderer::create_offscreen(o);
    if (!r) return x;
    x.renderer = std::move(*r);
    x.mesh = *x.renderer->add_mesh(make_box(glm::vec3(0.6f)));
    StandardMaterial m;
    m.base_color = {0.4f, 0.7f, 0.3f, 1.0f};
    x.material = *x.renderer->add_material(m);
    m.base_color.a = 0.5f;
    m.alpha_mode = AlphaMode::Blend;
    x.glass = *x.renderer->add_material(m);
    return x;
  }();
  return f;
}

// A square field of `n` small boxes seen from above at an angle: every one in view.
Scene field(std::size_t n, MeshId mesh, MaterialId material) {
  Scene s;
  auto side = static_cast<std::size_t>(std::ceil(std::sqrt(double(n))));
  float extent = float(side);
  s.camera.world_from_view =
      glm::inverse(glm::lookAt(glm::vec3(0, extent * 0.9f, extent * 0.9f), glm::vec3(0), glm::vec3(0, 1, 0)));
  DirectionalLight sun;
  sun.direction = glm::normalize(glm::vec3(0.3f, -1, -0.2f));
  s.directional_lights.push_back(sun);
  s.instances.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    float x = float(i % side) - 0.5f * extent;
    float z = float(i / side) - 0.5f * extent;
    s.instances.push_back({mesh, material, glm::translate(glm::mat4(1.0f), {x, 0, z})});
  }
  return s;
}

void frame(benchmark::State& state, bool batching) {
  Fixture& f = fixture();
  if (!f.renderer) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  f.renderer->set_batching(batching);
  Scene s = field(static_cast<std::size_t>(state.range(0)), f.mesh, f.material);
  for (auto _ : state) {
    if (!f.renderer->render(s).ok() || !f.renderer->read_pixels().ok()) {
      state.SkipWithError("frame failed");
      return;
    }
  }
  state.counters["draw_calls"] = f.renderer->last_frame_stats().draw_calls;
}

// Every pass of the frame at work on a small scene: shadows, debug lines,
// blending, ambient occlusion, temporal anti-aliasing, bloom and FXAA. The CPU
// time is the cost of setting up and recording the passes.
void BM_FrameAllPasses(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.renderer) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  f.renderer->set_batching(true);
  Scene s = field(100, f.mesh, f.material);
  s.directional_lights[0].shadows = true;
  s.camera.bloom = BloomSettings{};
  s.camera.ssao = SsaoSettings::for_level(2);
  s.camera.taa = TaaSettings{};
  s.camera.fxaa = FxaaSettings{};
  s.lines.push_back({{-5, 0, 0}, {5, 0, 0}, {1, 0, 0, 1}});
  s.instances.push_back({f.mesh, f.glass, glm::translate(glm::mat4(1.0f), {0, 1, 0})});
  for (auto _ : state) {
    if (!f.renderer->render(s).ok() || !f.renderer->read_pixels().ok()) {
      state.SkipWithError("frame failed");
      return;
    }
  }
  state.counters["draw_calls"] = f.renderer->last_frame_stats().draw_calls;
}
BENCHMARK(BM_FrameAllPasses)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FrameBatched(benchmark::State& state) { frame(state, true); }
void BM_FrameOneDrawPerInstance(benchmark::State& state) { frame(state, false); }
BENCHMARK(BM_FrameBatched)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FrameOneDrawPerInstance)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Culling, grouping and instance data for 100k instances: the per-frame CPU work
// between the scene and the command buffer.
void BM_CullAndBatch(benchmark::State& state) {
  std::vector<MeshInfo> meshes{{true, {glm::vec3(-0.3f), glm::vec3(0.3f)}}};
  std::vector<MaterialInfo> materials{{true, AlphaMode::Opaque, true}, {true, AlphaMode::Opaque, true}};
  Scene s = field(static_cast<std::size_t>(state.range(0)), MeshId{0}, MaterialId{0});
  // Two materials interleaved so that grouping has work to do.
  for (std::size_t i = 0; i < s.instances.size(); i += 2) s.instances[i].material = MaterialId{1};
  DrawListScratch scratch;
  DrawList out;
  DrawListOptions o;
  for (auto _ : state) {
    build_draw_list(s, 16.0f / 9.0f, meshes, materials, o, scratch, out);
    benchmark::DoNotOptimize(out.transforms.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CullAndBatch)->Arg(100000)->Unit(benchmark::kMillisecond);

// The ECS side: 100k mesh entities read from the world into a scene, then
// culled and batched, as each frame does before recording.
void BM_ExtractAndBatchEntities(benchmark::State& state) {
  using namespace quarn::engine;
  World world;
  world.spawn(Camera3d{}, GlobalTransform::from(Transform::from_xyz(0, 200, 200).looking_at({0, 0, 0}, {0, 1, 0})));
  auto n = static_cast<std::size_t>(state.range(0));
  auto side = static_cast<std::size_t>(std::ceil(std::sqrt(double(n))));
  for (std::size_t i = 0; i < n; ++i) {
    double x = double(i % side) - 0.5 * double(side);
    double z = double(i / side) - 0.5 * double(side);
    world.spawn(Mesh3d{MeshId{0}}, MeshMaterial3d{MaterialId{std::uint32_t(i % 2)}},
                GlobalTransform::from(Transform::from_xyz(x, 0, z)), InheritedVisibility{true});
  }
  std::vector<MeshInfo> meshes{{true, {glm::vec3(-0.3f), glm::vec3(0.3f)}}};
  std::vector<MaterialInfo> materials{{true, AlphaMode::Opaque, true}, {true, AlphaMode::Opaque, true}};
  Scene scene;
  DrawListScratch scratch;
  DrawList out;
  DrawListOptions o;
  for (auto _ : state) {
    extract_scene(world, scene);
    build_draw_list(scene, 16.0f / 9.0f, meshes, materials, o, scratch, out);
    benchmark::DoNotOptimize(out.transforms.data());
  }
  state.counters["drawn"] = double(out.transforms.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExtractAndBatchEntities)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
