/*
 * Finds the ore vein under the pointer and lets the player see and mine it. vein_hover casts the
 * cursor ray at the patch roots held in VeinRegistry, climbs from the entity that was hit to its
 * patch, stores the id in HoveredVein and passes the text, or none, to the popover. mine_debug
 * takes its target from HoveredVein, so it has to run after vein_hover to act on this frame's
 * vein.
 */
#include "gameplay/veins/vein_hover.hpp"

#include <fmt/format.h>

#include "gameplay/veins/vein_registry.hpp"
#include "kit/pointer_ray.hpp"
#include "kit/ui/popover.hpp"
#include "quarn/core/log.hpp"

namespace quarn::game::veins {

std::string_view vein_kind_name(VeinKind kind) {
  switch (kind) {
    case VeinKind::Stone: return "Stone";
    case VeinKind::Iron: return "Iron";
    case VeinKind::Clay: return "Clay";
  }
  return "";
}

std::optional<std::uint64_t> patch_vein_of(const engine::World& world, engine::Entity e) {
  // Looks at `e` and at most 63 ancestors, so a cycle in the parent links cannot hang the frame.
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
  // An id that is not in the table gives an empty first line; its amount is then the server's, or
  // 0 if none was sent.
  const std::string_view name = v == registry.veins.end() ? std::string_view{} : vein_kind_name(v->second.kind);
  return fmt::format("{}\n{} units", name, remaining_amount(registry, id));
}

void setup_popover(engine::Commands commands, std::optional<engine::Res<plugins::hud::Skins>> skins) {
  plugins::hud::spawn_popover(commands, skins ? &**skins : nullptr).insert(VeinPopover{});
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
  std::optional<engine::Entity> popover;
  for (engine::Entity e : world.query<engine::Entity, engine::With<VeinPopover>>()) {
    popover = e;
    break;
  }
  if (!popover) return;
  std::optional<std::string> text;
  // Without a hovered vein `text` stays empty, and show_popover still gets it, so the last vein's
  // text is not simply left standing.
  if (hovered && registry) text = vein_popover_text(*registry, *hovered);
  plugins::hud::show_popover(world, *popover, text);
}

void mine_debug(engine::MessageReader<MineCommand> commands, engine::Res<HoveredVein> hovered,
                std::optional<engine::Res<net::NetBridge>> bridge) {
  for ([[maybe_unused]] const MineCommand& c : commands.read()) {
    // A command that arrives with no vein hovered or no bridge is read and dropped, not kept for a
    // later hover.
    if (!hovered->id || !bridge) continue;
    core::log("quarn_game::game::veins")->info("debug: estrazione {} dalla vena {}", kDebugMineAmount, *hovered->id);
    net::send_to_server(**bridge, protocol::ClientMsg::MineVein{*hovered->id, kDebugMineAmount});
  }
}

}  // namespace quarn::game::veins
