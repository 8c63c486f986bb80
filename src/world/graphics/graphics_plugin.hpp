#pragma once
// GraphicsPlugin: the graphics settings reach what draws. At start it logs
// the hardware; on the first frame with a renderer it completes HwInfo and
// applies a forced preset (for this run only) or, on a first run, the
// recommended one (saved). "/preset" applies and saves a preset, or reports.
// The change detection sends one GraphicsChanged in each frame whose graphics
// block differs from the one last applied (Applied, taken when the plugin is
// built); each applier acts on its own first chance and after each change:
// window, interface scale, camera, the sun's shadows (the light marked
// material::SunLight), and the materials' quality, published in FrameInputs
// for the materials to take.

#include <cstdint>
#include <optional>

#include "kit/material/frame_inputs.hpp"
#include "settings/settings.hpp"
#include "settings/settings_writer.hpp"
#include "world/graphics/graphics_changed.hpp"
#include "world/graphics/hw_info.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::graphics {

// "/preset [name]": 0 Potato … 4 Ultra; none reports the preset in force.
struct PresetCommand {
  std::optional<std::uint8_t> preset;
};

// The graphics block last applied.
struct Applied {
  net::GraphicsConfig graphics;
};

// The x component of the materials' quality for a level (levels above 4 count as 4).
float ground_detail_quality(std::uint8_t ground_detail);
float water_quality(std::uint8_t water);
float sky_detail_quality(std::uint8_t sky_detail);
float cloud_steps(std::uint8_t clouds);
// The materials' quality for a graphics block.
material::MaterialQuality material_quality(const net::GraphicsConfig& graphics);

// The interface scale for a setting: within 0.6…2.5; nothing for NaN.
std::optional<float> ui_scale_value(float setting);

// The sun's shadow cascades for a `shadows` level (1…4, above 4 counts as 4)
// and a camera distance: maximum distance and first far bound.
struct ShadowRange {
  float max_distance = 0.0f;
  float first_far = 0.0f;
};
ShadowRange shadow_range(std::uint8_t shadows, float distance);
// Whether the shadows follow a zoom from `last` to `now`.
bool zoom_moved(float last, float now);

// The window size a resolution may take: within [320 × 240, the largest mode
// of the monitors (16384 without any)].
bool resolution_acceptable(std::uint32_t width, std::uint32_t height, const engine::Monitors* monitors);
// The exclusive fullscreen mode for a resolution: the monitor's mode of that
// size with the highest refresh rate (the later one on a tie), else its current mode.
engine::VideoMode fullscreen_mode(const engine::Monitor& monitor,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> resolution);

// Whether two graphics blocks differ in what the appliers use (a NaN scale
// equals a NaN scale).
bool graphics_differ(const net::GraphicsConfig& a, const net::GraphicsConfig& b);

void detect_changes(std::optional<engine::Res<net::Settings>> settings, engine::ResMut<Applied> applied,
                    engine::MessageWriter<GraphicsChanged> changed);

struct GraphicsPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::graphics
