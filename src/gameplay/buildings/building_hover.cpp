#include "gameplay/buildings/building_hover.hpp"

#include <fmt/format.h>

#include "kit/pointer_ray.hpp"
#include "quarn/engine/render/picking.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/protocol/kinds.hpp"

namespace quarn::game::buildings {

namespace ui = engine::ui;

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
  ui::Node node;
  node.position_type = ui::PositionType::Absolute;
  node.left = ui::px(0);
  node.top = ui::px(0);
  node.padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10));
  auto e = commands.spawn(node, ui::Text{"", 14.0f, ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)},
                          ui::BorderRadius::all(ui::px(6)), ui::PassThrough{}, engine::Visibility::Hidden,
                          BuildingPopover{});
  if (skins) e.insert((*skins)->panel_image());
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
  if (popovers.size() != 1) return;
  const engine::Entity pop = popovers.front();
  auto* vis = world.get_mut<engine::Visibility>(pop);
  const protocol::BuildingRecord* rec = nullptr;
  if (hovered && registry) {
    if (auto it = registry->buildings.find(*hovered); it != registry->buildings.end()) rec = &it->second;
  }
  if (!rec) {
    if (vis && *vis != engine::Visibility::Hidden) *vis = engine::Visibility::Hidden;
    return;
  }
  const std::string text = building_popover_text(*rec);
  if (auto* t = world.get_mut<ui::Text>(pop); t && t->value != text) t->value = text;
  const auto* input = world.get_resource<input::InputState>();
  const glm::vec2 at = (input && input->pointer_valid ? input->pointer : glm::vec2(0.0f)) + glm::vec2(14.0f);
  if (auto* node = world.get_mut<ui::Node>(pop); node && (node->left != ui::px(at.x) || node->top != ui::px(at.y))) {
    node->left = ui::px(at.x);
    node->top = ui::px(at.y);
  }
  if (vis && *vis != engine::Visibility::Visible) *vis = engine::Visibility::Visible;
}

}  // namespace quarn::game::buildings
