/*
 * Carries changed graphics settings to the terrain, water and river materials. detect_changes
 * compares the current block with its own copy of the last one and writes a GraphicsChanged when
 * they differ; apply_materials reads that message, turns the levels into quality values and writes
 * them into each material. The two run as a chain, so a change reaches the materials in the frame
 * that detects it.
 */
#include "plugins/graphics/graphics_plugin.hpp"

#include <algorithm>
#include <array>

namespace quarn::plugins::graphics {

float ground_detail_quality(std::uint8_t ground_detail) {
  static constexpr std::array<float, 5> kTable{0.0f, 0.5f, 1.0f, 1.4f, 1.8f};
  return kTable[std::min<std::size_t>(ground_detail, 4)];
}

float water_quality(std::uint8_t water) {
  static constexpr std::array<float, 5> kTable{0.0f, 0.55f, 1.0f, 1.0f, 1.0f};
  return kTable[std::min<std::size_t>(water, 4)];
}

void detect_changes(std::optional<engine::Res<net::Settings>> settings,
                    engine::Local<std::optional<net::GraphicsConfig>> applied,
                    engine::MessageWriter<GraphicsChanged> changed) {
  if (!settings) return;
  const net::GraphicsConfig& now = (*settings)->graphics;
  if (!*applied) {
    *applied = now;
    return;
  }
  if (**applied == now) return;
  // The flag is worked out against the old block, so the message must be written before the copy
  // is replaced. A change of the water level alone sends false.
  changed.write({now.terrain != (*applied)->terrain || now.foliage != (*applied)->foliage});
  *applied = now;
}

void apply_materials(engine::MessageReader<GraphicsChanged> changes, std::optional<engine::Res<net::Settings>> settings,
                     std::optional<engine::ResMut<engine::Assets<grass::GrassMaterial>>> terrain,
                     std::optional<engine::ResMut<engine::Assets<ocean::WaterMaterial>>> water,
                     std::optional<engine::ResMut<engine::Assets<rivers::RiverMaterial>>> river,
                     engine::Local<bool> applied) {
  const bool changed = !changes.is_empty();
  // Emptied before the early return, so that messages already counted in `changed` do not trigger
  // another pass next frame.
  changes.clear();
  // The first run needs no message, since detect_changes sends none for the first block. Without
  // settings `applied` stays false and the first pass is still due.
  if (!settings || (*applied && !changed)) return;
  *applied = true;
  const net::GraphicsConfig& g = (*settings)->graphics;
  const float ground = ground_detail_quality(g.ground_detail), sea = water_quality(g.water);
  auto set = [](float value) { return [value](auto& m) { m.extension.quality.x = value; }; };
  if (terrain) material::for_each_material_mut<grass::GrassExtension>(**terrain, set(ground));
  if (water) material::for_each_material_mut<ocean::WaterExtension>(**water, set(sea));
  if (river) material::for_each_material_mut<rivers::RiverExtension>(**river, set(sea));
}

void GraphicsPlugin::build(engine::App& app) const {
  app.add_message<GraphicsChanged>();
  app.add_systems(engine::Update, engine::chain(detect_changes, apply_materials));
}

}  // namespace quarn::plugins::graphics
