// What a screenshot costs the frame: a 1280x720 scene drawn offscreen on the
// software rasteriser, four frames in a row with a window screenshot asked for
// at the first against the same four frames without. The copy is recorded in
// the frame; the read-back, the PNG encoding and the write run on the
// service's worker, which is let finish between iterations (untimed). Run with
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json build/bench/render/screenshot_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/render/screenshot.hpp"
#include "quarn/engine/transform.hpp"

namespace {

using namespace quarn::engine;
using namespace quarn::engine::render;

constexpr int kFramesPerShot = 4;

struct ShotApp {
  App app;
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quarn_screenshot_bench_" + std::to_string(::getpid()));
  MessageCursor saved;

  ShotApp() {
    DefaultPlugins d = DefaultPlugins::headless();
    d.window.primary_window->resolution.physical_width = 1280;
    d.window.primary_window->resolution.physical_height = 720;
    app.add_plugins(d);
    app.add_plugins(RenderPlugin{});
    auto& ctx = app.world().resource_mut<RenderContext>();
    if (!ctx.renderer) return;
    const MeshId box = *ctx.add_mesh(make_box(glm::vec3(0.6f)));
    StandardMaterial m;
    m.base_color = {0.4f, 0.7f, 0.3f, 1.0f};
    const MaterialId green = *ctx.renderer->add_material(m);
    for (int i = 0; i < 400; ++i) {
      app.world().spawn(Mesh3d{box}, MeshMaterial3d{green}, Transform::from_xyz(i % 20 - 10.0, 0, i / 20 - 10.0),
                        Visibility::Inherited);
    }
    app.world().spawn(Camera3d{}, Transform::from_xyz(0, 14, 14).looking_at({0, 0, 0}, {0, 1, 0}));
    DirectionalLight sun;
    app.world().spawn(DirectionalLight3d{sun}, Transform{}.looking_at({0.3, -1, -0.2}, {0, 1, 0}));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 3; ++i) app.update();
  }
  ~ShotApp() { std::filesystem::remove_all(dir); }
  bool ok() { return app.world().resource<RenderContext>().renderer != nullptr; }

  // Frames until the service reports the picture (bounded).
  bool wait_saved() {
    for (int i = 0; i < 1000; ++i) {
      MessageReader<ScreenshotSaved> reader(&app.world().resource<Messages<ScreenshotSaved>>(), &saved);
      for (const ScreenshotSaved& s : reader.read()) return s.status.ok();
      app.update();
      ::usleep(1000);
    }
    return false;
  }
};

ShotApp& shot_app() {
  static ShotApp a;
  return a;
}

void BM_Frames(benchmark::State& state, bool screenshot) {
  ShotApp& a = shot_app();
  if (!a.ok()) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  for (auto _ : state) {
    if (screenshot) a.app.world().resource_mut<Screenshots>().window(a.dir / "shot.png");
    for (int i = 0; i < kFramesPerShot; ++i) a.app.update();
    state.PauseTiming();
    if (screenshot && !a.wait_saved()) state.SkipWithError("screenshot not saved");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerShot);
}

// For comparison: read back, encode and write the picture on the frame itself.
void BM_FramesSavingOnTheFrame(benchmark::State& state) {
  ShotApp& a = shot_app();
  if (!a.ok()) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  auto& renderer = *a.app.world().resource_mut<RenderContext>().renderer;
  for (auto _ : state) {
    renderer.request_capture();
    for (int i = 0; i < kFramesPerShot; ++i) {
      a.app.update();
      if (i == 0 && !renderer.save_png(a.dir / "sync.png").ok()) state.SkipWithError("not saved");
    }
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerShot);
}

BENCHMARK_CAPTURE(BM_Frames, without_screenshot, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frames, with_screenshot, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesSavingOnTheFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
