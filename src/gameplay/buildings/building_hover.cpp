/*
 * Casts the cursor ray against the drawn buildings, climbs from the mesh it hits to the entity
 * carrying a Building, and stores that id in HoveredBuilding. The id then finds the record whose
 * name and contents fill the popover made at setup. With no building hit, the popover is passed no
 * text.
 */
#include "gameplay/buildings/building_hover.hpp"

#include <fmt/format.h>

#include "kit/pointer_ray.hpp"
#include "kit/ui/popover.hpp"
#include "quarn/engine/render/picking.hpp"
#include "quarn/protocol/kinds.hpp"

namespace quarn::game::buildings {

// The ray hits a mesh somewhere below the building's root, so the walk goes up the parents. The
// 64-step bound ends it even if the parent links form a loop.
std::optional<std::uint64_t> building_of(const engine::World& world, engine::Entity e) {
  for (int depth = 0; depth < 64; ++depth) {
    if (const auto* b = world.get<Building>(e)) return b->record.id;
    const auto* parent = world.get<engine::Parent>(e);
    if (!parent) return std::nullopt;
    e = parent->entity;
  }
  return std::nullopt;
}

std::string building_popover_text(const protocol::BuildingRecord& record) {
  std::string text(protocol::display_name(record.kind));
  if (record.contents.empty()) {
    text += "\n(empty)";
  } else {
    for (const auto& [resource, amount] : record.contents) {
      text += fmt::format("\n{}: {}", protocol::display_name(resource), amount);
    }
  }
  return text;
}

void setup_building_popover(engine::Commands commands, std::optional<engine::Res<plugins::hud::Skins>> skins) {
  plugins::hud::spawn_popover(commands, skins ? &**skins : nullptr).insert(BuildingPopover{});
}

void hover_building(engine::World& world) {
  std::optional<std::uint64_t> hovered;
  const auto* registry = world.get_resource<BuildingRegistry>();
  if (registry && !registry->entities.empty()) {
    if (auto r = plugins::hud::cursor_ray(world)) {
      const engine::render::RayD ray{glm::dvec3(r->origin), glm::dvec3(r->direction)};
      // Only the buildings' own meshes are tested, not the planet's.
      std::vector<engine::Entity> roots;
      roots.reserve(registry->entities.size());
      for (const auto& [id, e] : registry->entities) roots.push_back(e);
      if (auto hit = engine::render::cast_ray_under(world, ray, roots)) hovered = building_of(world, hit->entity);
    }
  }
  auto& hb = world.resource_mut<HoveredBuilding>();
  if (hb.id != hovered) hb.id = hovered;
  std::vector<engine::Entity> popovers;
  for (auto [e, p] : world.query<engine::Entity, BuildingPopover>()) popovers.push_back(e);
  // Text is passed on only when exactly one popover exists; the hovered id is stored either way.
  if (popovers.size() != 1) return;
  std::optional<std::string> text;
  // An id without a record leaves `text` empty, the same as no hover.
  if (hovered && registry) {
    if (auto it = registry->buildings.find(*hovered); it != registry->buildings.end()) {
      text = building_popover_text(it->second);
    }
  }
  plugins::hud::show_popover(world, popovers.front(), text);
}

}  // namespace quarn::game::buildings
