/*
 * Builds the panel on entering the screen, rewrites its lobby text while the screen is open and
 * removes it on leaving. lobby_text makes the whole string from the session and the claim without
 * touching the world, and update_placement_hud compares it with what is displayed. Two marker
 * components tie the parts together: PlacementHud finds the root, LobbyListText the text to
 * rewrite.
 */
#include "gameplay/buildings/placement/placement_hud.hpp"

#include <fmt/format.h>

#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::game::placement {

namespace ui = engine::ui;

// Without a player list only the waiting line is given, but a refusal is still appended. Two
// players of eight, one with a capital where two are needed, give "Giocatori 2/8 — pronti 1/2".
std::string lobby_text(const Session& session, const CapitalClaim& claim) {
  std::string out;
  if (!session.players) {
    out = "Waiting for the lobby…";
  } else {
    const PlayersInfo& p = *session.players;
    std::size_t founded = 0;
    for (const auto& row : p.rows) founded += row.home ? 1 : 0;
    // On the wire the server's count of needed capitals comes before the capacity.
    out = fmt::format("Giocatori {}/{} — pronti {}/{}\n", p.rows.size(), p.capacity, founded, p.needed);
    for (const auto& row : p.rows) {
      const bool you = session.me && row.identity == *session.me;
      out += fmt::format("{} {}{}\n", row.home ? "♛" : "·", row.name, you ? " (you)" : "");
    }
    if (p.started) out += "\nGame started!";
  }
  if (claim.refusal) out += fmt::format("\n⚠ {}", *claim.refusal);
  return out;
}

void spawn_placement_hud(engine::Commands commands, std::optional<engine::Res<plugins::hud::Skins>> skins) {
  ui::Node root;
  root.position_type = ui::PositionType::Absolute;
  root.left = ui::px(12);
  root.top = ui::px(12);
  root.width = ui::px(320);
  root.padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10));
  root.flex_direction = ui::FlexDirection::Column;
  root.row_gap = ui::px(8);
  auto panel = commands.spawn(root, PlacementHud{}, ui::PassThrough{});
  // Without skins the panel is still built, just with no background image.
  if (skins) panel.insert((*skins)->panel_image());
  engine::ChildSpawner col(commands, panel.id());
  col.spawn(ui::Node{}, ui::Text{"Click the globe to place your King", 15.0f, ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)},
            ui::PassThrough{});
  // Starts empty; update_placement_hud fills it.
  col.spawn(ui::Node{}, ui::Text{"", 13.0f, ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f)}, LobbyListText{},
            ui::PassThrough{});
}

void despawn_placement_hud(engine::Query<engine::Entity, engine::With<PlacementHud>> roots, engine::Commands commands) {
  // The texts are children of the root and go with it.
  for (engine::Entity e : roots) commands.entity(e).despawn_recursive();
}

void update_placement_hud(engine::Res<Session> session, engine::Res<CapitalClaim> claim,
                          engine::Query<engine::Mut<engine::ui::Text>, engine::With<LobbyListText>> texts) {
  auto text = texts.single();
  if (!text) return;
  const std::string shown = lobby_text(*session, *claim);
  // Written only on a difference, so an unchanged lobby leaves the Text component alone.
  if ((*text).read().value != shown) (*text)->value = shown;
}

}  // namespace quarn::game::placement
