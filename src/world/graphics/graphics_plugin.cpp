/*
 * Carries the graphics block of net::Settings to the window, the interface, the first 3D camera,
 * the sun and the material inputs. In each update the preset systems may first rewrite the block,
 * then detect_changes compares it with Applied and sends GraphicsChanged, and the appliers run
 * last. Most appliers also keep a Local flag, so they act once without a message as soon as what
 * they need exists. The setting bytes are clamped before they index a table, and the small
 * functions below the systems hold the arithmetic apart from the engine.
 */
#include "world/graphics/graphics_plugin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include "settings/settings_writer.hpp"
#include "shared/console_registry.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/graphics/camera_bloom.hpp"
#include "world/graphics/preset_override.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/node.hpp"

namespace quarn::plugins::graphics {

namespace {

auto logger() { return core::log("plugins::graphics"); }

// Bounds a raw setting byte so that it can index the five-entry tables: 9 reads as 4.
std::size_t level(std::uint8_t v) { return std::min<std::size_t>(v, 4); }

// The process arguments, program path first.
std::vector<std::string> process_args() {
  std::vector<std::string> args;
  // Linux keeps the arguments here with a NUL after each, hence the split on '\0'. Where the file
  // cannot be opened the list is simply empty.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(f, arg, '\0')) args.push_back(arg);
  return args;
}

// Runs at Startup, when the adapter may not be known yet; autodetect_preset logs the hardware line
// again once it is. Without settings the defaults are reported.
void log_hardware(engine::Res<HwInfo> hw, std::optional<engine::Res<net::Settings>> settings) {
  logger()->info("[gfx] hardware: {}", hardware_line(*hw));
  const net::GraphicsConfig g = settings ? (*settings)->graphics : net::GraphicsConfig{};
  static constexpr std::array<std::string_view, 3> kModes{"Windowed", "Borderless", "Fullscreen"};
  const std::string res = g.resolution ? fmt::format("{} × {}", g.resolution->first, g.resolution->second) : "Native";
  // A mode value above 2 is shown as Fullscreen, in line with the default branch of apply_window.
  logger()->info("[gfx] preset attivo: {} (res {}, {})", net::preset_name(g.preset), res,
                 kModes[std::min<std::size_t>(static_cast<std::size_t>(g.display_mode), 2)]);
}

// Acts once, on the first frame with a renderer, because the adapter's name and type come from it.
// HwInfo is completed first, since recommended_preset reads it.
void autodetect_preset(std::optional<engine::Res<engine::render::RenderContext>> ctx, engine::ResMut<HwInfo> hw,
                       std::optional<engine::ResMut<net::Settings>> settings,
                       std::optional<engine::Res<net::SettingsWriter>> writer, engine::Local<bool> done) {
  if (*done || !ctx || !(*ctx)->renderer) return;
  *done = true;
  const engine::render::AdapterInfo& adapter = (*ctx)->renderer->adapter();
  hw->gpu = adapter.name;
  hw->kind = std::string(device_type_name(adapter.device_type));
  hw->backend = adapter.backend;
  logger()->info("[gfx] GPU: {}", hardware_line(*hw));
  if (!settings) return;
  // A forced preset wins over the first-run choice: the return skips the recommendation, and
  // nothing is saved here.
  if (auto forced = preset_override(process_args(), core::env_string("QUARN_PRESET"))) {
    logger()->info("[gfx] preset forzato da riga di comando/ambiente: {}", net::preset_name(*forced));
    net::apply_preset((*settings)->graphics, *forced);
    return;
  }
  if ((*settings).read().first_run) {
    const net::GraphicsPreset p = recommended_preset(*hw);
    logger()->info("[gfx] primo avvio: preset scelto per questo hardware → {}", net::preset_name(p));
    net::apply_preset((*settings)->graphics, p);
    if (writer) (*writer)->save((*settings).read());
  }
}

// Handles the messages "/preset" emits. A value from 0 to 4 is applied and saved; an empty or
// larger one only logs the preset in force beside the recommended one.
void apply_console_preset(engine::MessageReader<PresetCommand> commands, engine::Res<HwInfo> hw,
                          std::optional<engine::ResMut<net::Settings>> settings,
                          std::optional<engine::Res<net::SettingsWriter>> writer) {
  for (const PresetCommand& c : commands.read()) {
    const PresetCommand* cmd = &c;
    if (!settings) continue;
    if (cmd->preset && *cmd->preset <= 4) {
      // The check above keeps the value within the five presets, so the cast gives a named one.
      const auto p = static_cast<net::GraphicsPreset>(*cmd->preset);
      net::apply_preset((*settings)->graphics, p);
      (*settings)->run_only.reset();  // chosen, not forced: it is saved as it is
      if (writer) (*writer)->save((*settings).read());
      logger()->info("[gfx] preset → {}", net::preset_name(p));
    } else {
      logger()->info("[gfx] preset {} · hardware {} · consigliato {}",
                     net::preset_name((*settings).read().graphics.preset), hardware_line(*hw),
                     net::preset_name(recommended_preset(*hw)));
    }
  }
}

void apply_ui_scale(std::optional<engine::Res<net::Settings>> settings,
                    std::optional<engine::ResMut<engine::ui::UiScale>> scale) {
  if (!settings || !scale) return;
  const auto s = ui_scale_value((*settings)->graphics.ui_scale);
  if (s && std::abs((*scale).read().value - *s) > 0.0001f) (*scale)->value = *s;
}

void apply_window(engine::MessageReader<GraphicsChanged> changes, std::optional<engine::Res<net::Settings>> settings,
                  std::optional<engine::Res<engine::Monitors>> monitors,
                  engine::Query<engine::Mut<engine::Window>> windows, engine::Local<bool> applied,
                  engine::Local<bool> warned) {
  // The messages are cleared before any return, so several changes in one frame lead to one
  // application and none is handled again in the next.
  const bool changed = !changes.is_empty();
  changes.clear();
  const engine::Monitor* primary = monitors && !(*monitors)->list.empty() ? &(*monitors)->list.front() : nullptr;
  // The first application waits for a monitor, which the fullscreen mode and the size limits are
  // taken from. A change of settings goes through without one.
  if (!settings || !(changed || (!*applied && primary))) return;
  *applied = true;
  const net::GraphicsConfig& g = (*settings)->graphics;
  auto res = g.resolution;
  if (res && !resolution_acceptable(res->first, res->second, monitors ? &**monitors : nullptr)) {
    if (!*warned) {
      logger()->warn("[gfx] risoluzione {} × {} fuori dai limiti (320 × 240 … la modalità più grande del monitor): "
                     "la finestra resta della sua misura",
                     res->first, res->second);
      *warned = true;
    }
    // Without a resolution a windowed window keeps its size, and fullscreen takes the monitor's
    // current mode.
    res.reset();
  }
  for (auto window : windows) {
    const engine::PresentMode present = g.vsync ? engine::PresentMode::AutoVsync : engine::PresentMode::AutoNoVsync;
    // Here and below a field is written only when it differs, so a window that already matches is
    // left untouched.
    if (window.read().present_mode != present) window->present_mode = present;
    switch (g.display_mode) {
      case net::DisplayMode::Windowed:
        if (window.read().mode != engine::WindowMode::Windowed) window->mode = engine::WindowMode::Windowed;
        if (res && (window.read().resolution.physical_width != res->first ||
                    window.read().resolution.physical_height != res->second)) {
          window->resolution.physical_width = res->first;
          window->resolution.physical_height = res->second;
        }
        break;
      case net::DisplayMode::Borderless:
        if (window.read().mode != engine::WindowMode::BorderlessFullscreen) {
          window->mode = engine::WindowMode::BorderlessFullscreen;
        }
        break;
      // Takes Fullscreen and any unknown value. The video mode is compared too, so a new
      // resolution reaches a window that is already fullscreen.
      default: {
        std::optional<engine::VideoMode> mode;
        if (primary) mode = fullscreen_mode(*primary, res);
        if (window.read().mode != engine::WindowMode::Fullscreen || window.read().video_mode != mode) {
          window->mode = engine::WindowMode::Fullscreen;
          window->video_mode = mode;
        }
      }
    }
  }
}

// Sets the first 3D camera from the settings, once when it appears and again after each change.
void apply_camera(engine::MessageReader<GraphicsChanged> changes, std::optional<engine::Res<net::Settings>> settings,
                  engine::Query<engine::Mut<engine::render::Camera3d>> cameras, engine::Local<bool> applied) {
  const bool changed = !changes.is_empty();
  changes.clear();
  if (!settings || (*applied && !changed)) return;
  // Returning before the flag is set makes the first application try again in each frame until a
  // camera exists.
  auto cam = cameras.first();
  if (!cam) return;
  *applied = true;
  const net::GraphicsConfig& g = (*settings)->graphics;
  engine::render::Camera3d& c3 = **cam;
  engine::render::Camera& c = c3.camera;
  // TAA and FXAA exclude each other, so each branch clears the one it does not use.
  switch (g.aa) {
    case net::AntiAliasing::Off:
      c.taa.reset();
      c.fxaa.reset();
      break;
    case net::AntiAliasing::Fxaa:
      c.taa.reset();
      c.fxaa = engine::render::FxaaSettings{0.125f, 0.0312f};
      break;
    default:
      c.fxaa.reset();
      // Switched on or re-applied after a change: the history starts again (the
      // renderer clears the reset once it has drawn that frame).
      c.taa = engine::render::TaaSettings{0.1f, true};
  }
  if (g.bloom) {
    c.bloom = camera_bloom();
  } else {
    c.bloom.reset();
  }
  c3.shadow_filter = g.shadows < 2 ? engine::render::ShadowFilter::Hardware2x2 : engine::render::ShadowFilter::Gaussian;
  if (g.ssao == 0) {
    c.ssao.reset();
  } else {
    auto s = engine::render::SsaoSettings::for_level(int(level(g.ssao)));
    s.thickness = 0.6f;
    c.ssao = s;
  }
  // Bloom's threshold of 1.8 lies above what a target limited to 1 can hold, so bloom needs HDR;
  // god rays switch it on as well.
  c.hdr = g.bloom || g.god_rays != 0;
}

// Needs no camera or light: the quality goes into FrameInputs, which build() creates, as soon as
// there are settings.
void publish_quality(engine::MessageReader<GraphicsChanged> changes, std::optional<engine::Res<net::Settings>> settings,
                     engine::ResMut<material::FrameInputs> inputs, engine::Local<bool> applied) {
  const bool changed = !changes.is_empty();
  changes.clear();
  if (!settings || (*applied && !changed)) return;
  *applied = true;
  inputs->quality.publish(material_quality((*settings)->graphics));
}

// What apply_shadows remembers between frames.
struct ShadowState {
  bool applied = false;
  // The camera distance the cascades were last computed for, not that of the previous frame. A
  // slow zoom therefore adds up until zoom_moved lets it through.
  float last = 0.0f;
};

// Sets the sun's shadows on the first chance, after a change of settings and when the camera has
// zoomed far enough. Without an OrbitCam a distance of 120 stands in.
void apply_shadows(engine::MessageReader<GraphicsChanged> changes, std::optional<engine::Res<net::Settings>> settings,
                   std::optional<engine::Res<camera::OrbitCam>> cam,
                   engine::Query<engine::Mut<engine::render::DirectionalLight3d>, engine::With<material::SunLight>> suns,
                   std::optional<engine::ResMut<engine::render::RenderContext>> ctx, engine::Local<ShadowState> state) {
  const bool changed = !changes.is_empty();
  changes.clear();
  if (!settings) return;
  const float d = cam ? float((*cam)->distance) : 120.0f;
  if (!(changed || !state->applied || zoom_moved(state->last, d))) return;
  auto sun = suns.first();
  if (!sun) return;
  // Recorded only once a sun is found, so the first application is tried again until there is one.
  state->applied = true;
  state->last = d;
  const net::GraphicsConfig& g = (*settings)->graphics;
  auto& light = (*sun)->light;
  light.shadows = g.shadows != 0;
  // Must come before the table index: level 0 minus 1 would wrap to a huge std::size_t. The light
  // keeps its other values while shadows are off.
  if (g.shadows == 0) return;
  // Indexed by level - 1. The biases shrink as the map grows, since finer texels need less offset;
  // levels 3 and 4 share a map size and differ in bias and range.
  static constexpr std::array<float, 4> kDepthBias{0.08f, 0.07f, 0.06f, 0.05f};
  static constexpr std::array<float, 4> kNormalBias{4.8f, 4.0f, 3.2f, 2.8f};
  static constexpr std::array<std::uint32_t, 4> kMapSize{1024, 2048, 4096, 4096};
  const std::size_t l = level(g.shadows) - 1;
  light.depth_bias = kDepthBias[l];
  light.normal_bias = kNormalBias[l];
  if (ctx && (*ctx)->renderer) {
    // Zooming also leads here, so the map size is set without marking the whole RenderContext as
    // changed.
    auto& c = ctx->bypass_change_detection();
    if (c.renderer) c.renderer->set_shadow_map_size(kMapSize[l]);
  }
  const ShadowRange r = shadow_range(g.shadows, d);
  light.cascades = engine::render::CascadeConfig{3, 1.0f, r.first_far, r.max_distance, 0.25f};
}

}  // namespace

// Level 2 gives 1.0, and the two levels above go beyond it, up to 1.8.
float ground_detail_quality(std::uint8_t v) {
  static constexpr std::array<float, 5> kTable{0.0f, 0.5f, 1.0f, 1.4f, 1.8f};
  return kTable[level(v)];
}
// Levels 2 to 4 give the same water; only 0 and 1 lower it.
float water_quality(std::uint8_t v) {
  static constexpr std::array<float, 5> kTable{0.0f, 0.55f, 1.0f, 1.0f, 1.0f};
  return kTable[level(v)];
}
// In effect a switch: off at levels 0 and 1, on from level 2.
float sky_detail_quality(std::uint8_t v) {
  static constexpr std::array<float, 5> kTable{0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  return kTable[level(v)];
}
// A step count carried as a float beside the other quality components; level 0 gives no steps.
float cloud_steps(std::uint8_t v) {
  static constexpr std::array<float, 5> kTable{0.0f, 6.0f, 9.0f, 12.0f, 16.0f};
  return kTable[level(v)];
}

material::MaterialQuality material_quality(const net::GraphicsConfig& g) {
  // The braces fill MaterialQuality by position, so this order must follow its fields.
  return {ground_detail_quality(g.ground_detail), water_quality(g.water), sky_detail_quality(g.sky_detail),
          cloud_steps(g.clouds), g.aa == net::AntiAliasing::Taa};
}

std::optional<float> ui_scale_value(float setting) {
  // Tested first because std::clamp does not bound a NaN. Other values are bounded: 0.3 gives 0.6,
  // and 4 gives 2.5.
  if (std::isnan(setting)) return std::nullopt;
  return std::clamp(setting, 0.6f, 2.5f);
}

// The range is ten times the camera distance, from 150 up to the level's cap, and the first
// cascade ends at 22% of it but not below the level's floor. Level 4 at distance 120: 1200 is
// capped to 520, and the first bound is 114.4. Level 1 at distance 10: 100 is raised to 150, and
// 33 is raised to the floor of 45.
ShadowRange shadow_range(std::uint8_t shadows, float distance) {
  static constexpr std::array<float, 4> kCap{180.0f, 260.0f, 380.0f, 520.0f};
  static constexpr std::array<float, 4> kFloor{45.0f, 40.0f, 35.0f, 30.0f};
  // Level 0 counts as 1 here, so the subtraction cannot wrap.
  const std::size_t l = std::max<std::size_t>(level(shadows), 1) - 1;
  const float m = std::clamp(10.0f * distance, 150.0f, kCap[l]);
  return {m, std::min(std::max(0.22f * m, kFloor[l]), 0.5f * m)};
}

// The step is a tenth of the last distance, taken as at least 1: from 120, a move to 131 is
// ignored and one to 133 is followed. Near zero the step stays at 0.1.
bool zoom_moved(float last, float now) { return std::abs(now - last) > std::max(last, 1.0f) * 0.1f; }

bool resolution_acceptable(std::uint32_t width, std::uint32_t height, const engine::Monitors* monitors) {
  // Width and height are maximised separately over all monitors and modes: a 2560 × 1440 monitor
  // beside a 1080 × 1920 one admits up to 2560 × 1920.
  std::uint32_t max_w = 0, max_h = 0;
  if (monitors) {
    for (const auto& m : monitors->list) {
      max_w = std::max(max_w, m.physical_width);
      max_h = std::max(max_h, m.physical_height);
      for (const auto& v : m.video_modes) {
        max_w = std::max(max_w, v.width);
        max_h = std::max(max_h, v.height);
      }
    }
  }
  // Also covers monitors that report no size, which would otherwise refuse every resolution.
  if (max_w == 0 || max_h == 0) max_w = max_h = 16384;
  return width >= 320 && height >= 240 && width <= max_w && height <= max_h;
}

engine::VideoMode fullscreen_mode(const engine::Monitor& monitor,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> resolution) {
  // The fallback, with a refresh rate of 0 when the monitor does not give one. Only an exact size
  // match replaces it; the nearest mode is not looked for.
  engine::VideoMode current{monitor.physical_width, monitor.physical_height, monitor.refresh_millihertz.value_or(0), 0};
  if (!resolution) return current;
  const engine::VideoMode* best = nullptr;
  for (const auto& v : monitor.video_modes) {
    if (v.width != resolution->first || v.height != resolution->second) continue;
    if (!best || v.refresh_millihertz >= best->refresh_millihertz) best = &v;
  }
  return best ? *best : current;
}

bool graphics_differ(const net::GraphicsConfig& a, const net::GraphicsConfig& b) {
  net::GraphicsConfig x = a, y = b;
  // NaN never equals itself, so without this a NaN scale would count as a change in every frame. A
  // NaN on one side only still differs.
  if (std::isnan(x.ui_scale) && std::isnan(y.ui_scale)) x.ui_scale = y.ui_scale = 0.0f;
  return !(x == y);
}

void detect_changes(std::optional<engine::Res<net::Settings>> settings, engine::ResMut<Applied> applied,
                    engine::MessageWriter<GraphicsChanged> changed) {
  if (!settings) return;
  const net::GraphicsConfig& now = (*settings)->graphics;
  // A reference into Applied, so the terrain and foliage comparison must be done before the block
  // is overwritten below.
  const net::GraphicsConfig& was = applied.read().graphics;
  if (!graphics_differ(now, was)) return;
  changed.write({now.terrain != was.terrain || now.foliage != was.foliage});
  applied->graphics = now;
}

void GraphicsPlugin::build(engine::App& app) const {
  engine::World& w = app.world();
  HwInfo hw = measure_hw_info();
  const auto* settings = w.get_resource<net::Settings>();
  app.insert_resource(std::move(hw));
  // Starting from the present settings means the initial block sends no message; the appliers take
  // it through their own first run. If the settings arrive later, they are compared with the
  // defaults.
  app.insert_resource(Applied{settings ? settings->graphics : net::GraphicsConfig{}});
  app.init_resource<material::FrameInputs>();
  app.add_message<GraphicsChanged>();
  app.add_message<PresetCommand>();
  // The handler has only the command line and its output, so it emits a PresetCommand and leaves
  // the work to apply_console_preset. An unknown name emits nothing and returns the usage text.
  console::add_console_command(
      app, {"/preset [potato|low|medium|high|ultra]", "graphics preset (no arg = show current + detected hardware)",
            protocol::Role::User, 120, [](const console::CommandLine& l, console::CommandOutput& out) -> std::string {
              auto a = l.arg(0);
              if (!a) return out.emit(PresetCommand{std::nullopt});
              if (auto p = parse_preset_name(*a)) return out.emit(PresetCommand{static_cast<std::uint8_t>(*p)});
              return "usage: /preset [potato|low|medium|high|ultra]";
            }});
  app.add_systems(engine::Startup, log_hardware);
  // The order lets a preset chosen in this frame be detected and applied in the same frame. The
  // appliers do not depend on one another, and each has its own reader, so one clearing its
  // messages takes none from the others.
  app.add_systems(engine::Update,
                  engine::chain(autodetect_preset, apply_console_preset, detect_changes,
                                engine::systems(apply_window, apply_ui_scale, apply_camera, publish_quality,
                                                apply_shadows)));
}

}  // namespace quarn::plugins::graphics
