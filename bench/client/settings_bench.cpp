// The settings screen's Controls page (43 actions, two binding boxes each): a
// steady frame against one that rebuilds the page, and the gamepad focus pass
// against the engine's pointer pass over the same tree. Run with
// build/bench/client/client_bench --benchmark_filter=Settings.
#include <benchmark/benchmark.h>

#include <set>

#include "flow/settings_ui/settings_ui_types.hpp"
#include "headless_client.hpp"
#include "input/input_state.hpp"
#include "input/pad_nav.hpp"
#include "quarn/engine/ui/interaction.hpp"

namespace {

using namespace quarn;
using game::AppState;
namespace settings_ui = game::settings_ui;

struct SettingsApp : bench::HeadlessClient {
  SettingsApp() : HeadlessClient(AppState::Settings) {
    for (int i = 0; i < 3; ++i) app.update();
    page(settings_ui::Page::Controls);
    for (int i = 0; i < 3; ++i) app.update();
  }
  void page(settings_ui::Page p) {
    app.world().resource_mut<settings_ui::SettingsPage>().page = static_cast<std::uint8_t>(p);
  }
};

void BM_SettingsControlsSteadyFrame(benchmark::State& state) {
  SettingsApp a;
  for (auto _ : state) a.app.update();
}
BENCHMARK(BM_SettingsControlsSteadyFrame)->Unit(benchmark::kMicrosecond);

void BM_SettingsControlsRebuildFrame(benchmark::State& state) {
  SettingsApp a;
  for (auto _ : state) {
    state.PauseTiming();
    a.page(settings_ui::Page::Main);
    a.app.update();
    a.page(settings_ui::Page::Controls);
    state.ResumeTiming();
    a.app.update();
  }
}
BENCHMARK(BM_SettingsControlsRebuildFrame)->Unit(benchmark::kMicrosecond);

// The engine's pointer pass with a pointer over the page (headless, so an
// extra pointer at the window centre stands for the mouse).
void with_pointer(SettingsApp& a) {
  a.app.world().insert_resource(engine::ui::ExtraPointers{{{engine::ui::PointerId{engine::ui::PointerId::Kind::Custom, 1},
                                                            glm::vec2(640.0f, 360.0f)}}});
}

// A focus held on a binding box, no press this frame (the usual frame).
void BM_SettingsUiFocusNav(benchmark::State& state) {
  SettingsApp a;
  with_pointer(a);
  auto& in = a.app.world().resource_mut<input::InputState>();
  in.scheme = input::InputScheme::Gamepad;
  in.just_pressed = {input::InputAction::UiDown};
  input::ui_focus_nav(a.app.world());

  a.app.world().resource_mut<input::InputState>().just_pressed.clear();
  input::ui_focus_nav(a.app.world());
  if (!a.app.world().resource<input::PadFocus>().node) state.SkipWithError("no focus held");
  for (auto _ : state) input::ui_focus_nav(a.app.world());
}
BENCHMARK(BM_SettingsUiFocusNav)->Unit(benchmark::kMicrosecond);

// A d-pad press every frame: the whole page is gathered, sorted and searched.
void BM_SettingsUiFocusNavMove(benchmark::State& state) {
  SettingsApp a;
  with_pointer(a);
  a.app.world().resource_mut<input::InputState>().scheme = input::InputScheme::Gamepad;
  bool down = true;
  for (auto _ : state) {
    a.app.world().resource_mut<input::InputState>().just_pressed = {down ? input::InputAction::UiDown
                                                                          : input::InputAction::UiUp};
    down = !down;
    input::ui_focus_nav(a.app.world());
  }
}
BENCHMARK(BM_SettingsUiFocusNavMove)->Unit(benchmark::kMicrosecond);

void BM_SettingsUpdateInteractions(benchmark::State& state) {
  SettingsApp a;
  with_pointer(a);
  std::set<engine::Entity> held_over;
  for (auto _ : state) engine::ui::update_interactions_pass(a.app.world(), held_over);
}
BENCHMARK(BM_SettingsUpdateInteractions)->Unit(benchmark::kMicrosecond);

}  // namespace
