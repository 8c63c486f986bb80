/*
 * Shows a panel of performance figures and can also write the frame rate to the log. Three systems
 * run in order: sample_process refreshes ProcStats on a timer, toggle_stats turns StatsToggle
 * messages from the console command into the overlay's `visible` flag, and update_stats_overlay
 * applies the flag and rebuilds the text from the diagnostics, ProcStats and the domain list. The
 * frame-rate log is separate and works with the panel hidden.
 */
#include "dev/stats/stats_plugin.hpp"

#include "shared/console_registry.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/serial/reader.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/diagnostics.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::stats {
namespace {

namespace ui = engine::ui;

auto logger() { return core::log("quarn_game::plugins::stats"); }

// Spawned hidden, to match StatsOverlay's initial `visible = false`. StatsRoot marks the panel
// that is shown or hidden, StatsText the child whose string is rewritten.
void setup_stats_overlay(engine::Commands commands) {
  ui::Node panel;
  panel.position_type = ui::PositionType::Absolute;
  panel.left = ui::px(8);
  panel.top = ui::px(8);
  panel.padding = ui::UiRect::all(ui::px(8));
  commands
      .spawn(panel, ui::BackgroundColor{ui::Color::srgba(0.0f, 0.0f, 0.0f, 0.55f)}, ui::PassThrough{},
             ui::GlobalZIndex{1000}, engine::Visibility::Hidden, StatsRoot{})
      .with_children([](engine::ChildSpawner& p) {
        p.spawn(ui::Node{}, ui::Text{"", 13.0f, ui::Color::srgba(0.72f, 1.0f, 0.78f, 0.95f)}, ui::PassThrough{},
                StatsText{});
      });
}

void fps_to_log(engine::Res<engine::DiagnosticsStore> store) {
  const auto value = core::env_string("QUARN_FPS_LOG");
  if (!fps_log_on(value ? std::optional<std::string_view>(*value) : std::nullopt)) return;
  const auto fps = store->smoothed("fps");
  const auto frame = store->smoothed("frame_time");
  // Nothing is logged until both smoothed values exist.
  if (!fps || !frame) return;
  logger()->info("[perf] FPS {:.1f}  frame {:.2f} ms", *fps, *frame);
}

void sample_process(engine::ResMut<ProcSampler> sampler, engine::ResMut<ProcStats> stats) {
  const auto now = engine::sample_process();
  if (!now) return;  // keeps the previous figures
  stats->ram_bytes = now->resident_bytes;
  // CPU use is worked out between two samples, so the first one sets the memory figure alone and
  // the percentage appears with the second, half a second later.
  if (sampler->last) {
    stats->cpu_percent = whole_machine_cpu(engine::cpu_percent(*sampler->last, *now, sampler->ticks_per_second),
                                           sampler->cpus);
  }
  // Stored last, because the calculation above still needs the previous sample.
  sampler->last = now;
}

void toggle_stats(engine::MessageReader<StatsToggle> commands, engine::ResMut<StatsOverlay> overlay) {
  // Each message flips the flag, so two in the same frame cancel out.
  for ([[maybe_unused]] const StatsToggle& t : commands.read()) overlay->visible = !overlay->visible;
}

void update_stats_overlay(engine::Res<StatsOverlay> overlay, engine::Res<engine::DiagnosticsStore> store,
                          engine::Res<ProcStats> proc, std::optional<engine::Res<DomainList>> domains,
                          engine::Query<engine::Mut<engine::Visibility>, engine::With<StatsRoot>> roots,
                          engine::Query<engine::Mut<ui::Text>, engine::With<StatsText>> texts) {
  const engine::Visibility want = overlay->visible ? engine::Visibility::Inherited : engine::Visibility::Hidden;
  for (auto vis : roots) vis.set_if_neq(want);
  // While the panel is hidden its text is not built. Showing it again refreshes the text in the
  // same call.
  if (!overlay->visible) return;
  auto it = texts.begin();
  if (it == texts.end()) return;
  auto text = *it;
  if (++it != texts.end()) return;  // not exactly one
  std::string value = stats_text(*store, *proc, domains ? &**domains : nullptr);
  // A string equal to the one on screen is not assigned again.
  if (text->value != value) text->value = std::move(value);
}

}  // namespace

bool fps_log_on(std::optional<std::string_view> value) {
  // The comparison with "0" is exact: "00" and "false" both turn the log on.
  if (!value || value->empty() || *value == "0") return false;
  return core::serial::valid_utf8({reinterpret_cast<const std::uint8_t*>(value->data()), value->size()});
}

void StatsPlugin::build(engine::App& app) const {
  // Another plugin may have added the diagnostics already, so they are added here just when
  // missing.
  if (!app.is_plugin_added<engine::FrameTimeDiagnosticsPlugin>()) {
    app.add_plugins(engine::FrameTimeDiagnosticsPlugin{});
  }
  if (!app.is_plugin_added<engine::EntityCountDiagnosticsPlugin>()) {
    app.add_plugins(engine::EntityCountDiagnosticsPlugin{});
  }
  app.add_message<StatsToggle>();
  console::add_console_command(app, {"/stats", "performance overlay (fps/ram/cpu/entities + domains) on/off",
                                     protocol::Role::User, 130,
                                     [](const console::CommandLine&, console::CommandOutput& out) {
                                       return out.emit(StatsToggle{});
                                     }});
  // Domains may have been registered before this plugin was added, so the list is initialised
  // rather than inserted, which would replace it.
  app.init_resource<StatsOverlay>().init_resource<ProcStats>().init_resource<DomainList>();
  ProcSampler sampler;
  // An unknown CPU count becomes 1.
  sampler.cpus = static_cast<float>(engine::available_cpus().value_or(1));
  sampler.ticks_per_second = engine::clock_ticks_per_second();
  app.insert_resource(std::move(sampler));
  app.add_systems(engine::Startup, setup_stats_overlay);
  app.add_systems(engine::Update, engine::systems(fps_to_log).run_if(engine::on_timer(2.0)));
  // The timer applies to sample_process alone; the other two run each frame. The chain fixes the
  // order, so a toggle read in a frame changes the panel in that same frame, with the newest
  // sample.
  app.add_systems(engine::Update, engine::chain(engine::systems(sample_process).run_if(engine::on_timer(0.5)),
                                                toggle_stats, update_stats_overlay));
}

}  // namespace quarn::plugins::stats
