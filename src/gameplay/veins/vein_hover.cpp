#include "gameplay/veins/vein_hover.hpp"

#include <fmt/format.h>

#include "gameplay/veins/vein_registry.hpp"
#include "kit/pointer_ray.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::game::veins {

namespace ui = engine::ui;

std::string_view vein_kind_name(VeinKind kind) {
  switch (kind) {
    case VeinKind::Stone: return "Stone";
    case VeinKind::Iron: return "Iron";
    case VeinKind::Clay: return "Clay";
  }
  return "";
}

std::optional<std::uint64_t> patch_vein_of(const engine::World& world, engine::Entity e) {
  for (int depth = 0; depth < 64; ++depth) {
    if (const auto* p = world.get<VeinPatch>(e)) return p->vein;
    const auto* parent = world.get<engine::Parent>(e);
    if (!parent) return std::nullopt;
    e = parent->entity;
  }
  return std::nullopt;
}

std::string vein_popover_text(const VeinRegistry& registry, std::uint64_t id) {
  const auto v = registry.veins.find(id);
  const std::string_view name = v == registry.veins.end() ? std::string_view{} : vein_kind_name(v->second.kind);
  return fmt::format("{}\n{} units", name, remaining_amount(registry, id));
}

void setup_popover(engine::Commands commands, std::optional<engine::Res<plugins::hud::Skins>> skins) {
  ui::Node node;
  node.position_type = ui::PositionType::Absolute;
  node.left = ui::px(0);
  node.top = ui::px(0);
  node.padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10));
  auto e = commands.spawn(node, ui::Text{"", 14.0f, ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)},
                          ui::BorderRadius::all(ui::px(6)), ui::PassThrough{}, engine::Visibility::Hidden,
                          VeinPopover{});
  if (skins) e.insert((*skins)->panel_image());
}

void vein_hover(engine::World& world) {
  std::optional<std::uint64_t> hovered;
  const auto* registry = world.get_resource<VeinRegistry>();
  if (registry && !registry->veins.empty()) {
    if (!registry->patches.empty()) {
      if (auto r = plugins::hud::cursor_ray(world)) {
        const engine::render::RayD ray{glm::dvec3(r->origin), glm::dvec3(r->direction)};
        // Only the rocks of patches are tested: terrain, forests and buildings
        // neither cost nor block.
        std::vector<engine::Entity> roots;
        roots.reserve(registry->patches.size());
        for (const auto& [id, e] : registry->patches) roots.push_back(e);
        if (auto hit = engine::render::cast_ray_under(world, ray, roots)) hovered = patch_vein_of(world, hit->entity);
      }
    }
  }
  auto& hv = world.resource_mut<HoveredVein>();
  if (hv.id != hovered) hv.id = hovered;
  const auto* input = world.get_resource<input::InputState>();
  const glm::vec2 at = (input && input->pointer_valid ? input->pointer : glm::vec2(0.0f)) + glm::vec2(14.0f);
  for (auto [node, text, vis] :
       world.query<engine::Mut<ui::Node>, engine::Mut<ui::Text>, engine::Mut<engine::Visibility>, engine::With<VeinPopover>>()) {
    if (!hovered || !registry) {
      vis.set_if_neq(engine::Visibility::Hidden);
      break;
    }
    const std::string shown = vein_popover_text(*registry, *hovered);
    if (text.read().value != shown) text->value = shown;
    if (node.read().left != ui::px(at.x) || node.read().top != ui::px(at.y)) {
      node->left = ui::px(at.x);
      node->top = ui::px(at.y);
    }
    vis.set_if_neq(engine::Visibility::Visible);
    break;
  }
}

void mine_debug(engine::MessageReader<MineCommand> commands, engine::Res<HoveredVein> hovered,
                std::optional<engine::Res<net::NetBridge>> bridge) {
  for ([[maybe_unused]] const MineCommand& c : commands.read()) {
    if (!hovered->id || !bridge) continue;
    core::log("quarn_game::game::veins")->info("debug: estrazione {} dalla vena {}", kDebugMineAmount, *hovered->id);
    net::send_to_server(**bridge, protocol::ClientMsg::MineVein{*hovered->id, kDebugMineAmount});
  }
}

}  // namespace quarn::game::veins
