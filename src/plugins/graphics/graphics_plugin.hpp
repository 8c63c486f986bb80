#pragma once
// GraphicsPlugin: the graphics settings reach what draws. The change detection
// sends one GraphicsChanged in each frame whose graphics block differs from
// the one last applied (the first frame only takes the block in: each feature
// applies the settings on its own first run); the planet's materials take
// their quality from the ground-detail and water levels on the first frame
// and after each change.

#include <optional>

#include "net/settings.hpp"
#include "plugins/graphics/graphics_changed.hpp"
#include "plugins/grass/grass_extension.hpp"
#include "plugins/ocean/ocean_plugin.hpp"
#include "plugins/rivers/rivers_plugin.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/system.hpp"

namespace quarn::plugins::graphics {

// The x component of the materials' quality for a level (levels above 4 count as 4).
float ground_detail_quality(std::uint8_t ground_detail);
float water_quality(std::uint8_t water);

void detect_changes(std::optional<engine::Res<net::Settings>> settings,
                    engine::Local<std::optional<net::GraphicsConfig>> applied,
                    engine::MessageWriter<GraphicsChanged> changed);

void apply_materials(engine::MessageReader<GraphicsChanged> changes, std::optional<engine::Res<net::Settings>> settings,
                     std::optional<engine::ResMut<engine::Assets<grass::GrassMaterial>>> terrain,
                     std::optional<engine::ResMut<engine::Assets<ocean::WaterMaterial>>> water,
                     std::optional<engine::ResMut<engine::Assets<rivers::RiverMaterial>>> river,
                     engine::Local<bool> applied);

struct GraphicsPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::graphics
