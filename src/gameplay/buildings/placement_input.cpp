/*
 * Runs building placement from the command that starts it to the click that sends the order. The
 * PlacementMode resource is the shared state: its presence means the mode is on, rotate_ghost
 * turns its yaw, and place_on_click reads kind, spot and yaw from it. Sending an order doesn't end
 * the mode; cancel_placement does, once the player's own building count rises or on a cancel
 * press. end_placement clears the mode, the count, the click tracker and the ghost and hint
 * entities together.
 */
#include "gameplay/buildings/placement_input.hpp"

#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "quarn/core/log.hpp"

namespace quarn::game::buildings {

using placement::PlacementMode;

namespace {
constexpr float kTurn = 0.3926991f;  // π/8
}

void enter_placement_hotkey(engine::MessageReader<plugins::hud::PlaceCommand> commands,
                            std::optional<engine::Res<placement::PlacementMode>> mode, engine::Commands cmd) {
  for (const plugins::hud::PlaceCommand& c : commands.read()) {
    const plugins::hud::PlaceCommand* place = &c;
    if (place->kind == 255) continue;
    // The first kind other than 255 decides: if a mode is already running or the kind is out of
    // range, the command is dropped and the loop still ends.
    if (!mode && place->kind < kBuildingKinds) {
      PlacementMode m;
      m.kind = place->kind;
      cmd.insert_resource(m);
    }
    break;
  }
}

void rotate_ghost(std::optional<engine::Res<input::InputState>> input,
                  std::optional<engine::ResMut<placement::PlacementMode>> mode) {
  if (!input || !mode) return;
  const bool left = (*input)->pressed_now(input::InputAction::RotateGhostLeft);
  const bool right = (*input)->pressed_now(input::InputAction::RotateGhostRight);
  if (!left && !right) return;
  PlacementMode& m = **mode;
  if (left) m.yaw -= kTurn;
  if (right) m.yaw += kTurn;
  // Left and right in the same frame cancel out in yaw, yet the flag is still set.
  m.rotated = true;
}

void place_on_click(engine::World& world) {
  if (!world.get_resource<BuildClick>()) world.insert_resource(BuildClick{});
  auto& click = world.resource_mut<BuildClick>();
  const auto* mode = world.get_resource<PlacementMode>();
  const auto* input = world.get_resource<input::InputState>();
  if (!mode || !input) {
    click.tracker = {};
    return;
  }
  const auto* over = world.get_resource<plugins::hud::PointerOverUi>();
  // The tracker is fed before the spot is tested, so it follows the input over invalid ground as
  // well; a click there sends nothing.
  if (!placement::track_click(click.tracker, *input, over && over->value)) return;
  if (!mode->valid || !mode->at) return;
  const auto* bridge = world.get_resource<net::NetBridge>();
  if (!bridge) return;
  protocol::ClientMsg::PlaceBuilding msg;
  msg.kind = static_cast<protocol::BuildingKind>(mode->kind);
  msg.at = *mode->at;
  msg.yaw = mode->yaw;
  // The selected villagers go to build the site; the server orders builders from this list only.
  for (const plugins::units::Unit& unit : world.query<plugins::units::Unit, engine::With<units::Selected>>()) {
    if (unit.record.kind == protocol::UnitKind::Villager) msg.units.push_back(unit.record.id);
  }
  const BuildingKindInfo* info = building_kind_info(mode->kind);
  core::log("buildings")->info("piazzo {} con {} costruttori", info ? info->name : "?", msg.units.size());
  net::send_to_server(*bridge, std::move(msg));
}

void cancel_placement(std::optional<engine::Res<input::InputState>> input, engine::Res<Session> session,
                      engine::Res<BuildingRegistry> registry, std::optional<engine::Res<placement::PlacementMode>> mode,
                      engine::ResMut<PlacementCount> count, engine::Commands commands) {
  if (!mode) {
    if (count.read().own) count->own.reset();
    return;
  }
  if (!session->me) return;
  std::size_t own = 0;
  for (const auto& [id, b] : registry->buildings) own += b.owner == *session->me ? 1 : 0;
  // The first run with the mode on just stores the starting count, so a cancel press in that frame
  // has no effect. Starting from 4 own buildings, the fifth ends the mode.
  if (!count.read().own) {
    count->own = own;
    return;
  }
  const bool cancel = input && ((*input)->pressed_now(input::InputAction::Cancel) ||
                                (*input)->pressed_now(input::InputAction::Command));
  if (own > *count.read().own) core::log("buildings")->info("nuovo edificio proprio: piazzatura conclusa");
  if (own > *count.read().own || cancel) {
    commands.remove_resource<PlacementMode>();
    count->own.reset();
  }
}

void end_placement(engine::World& world) {
  world.remove_resource<PlacementMode>();
  if (auto* count = world.get_resource_mut<PlacementCount>()) count->own.reset();
  if (auto* click = world.get_resource_mut<BuildClick>()) click->tracker = {};
  std::vector<engine::Entity> gone;
  for (auto [e, g] : world.query<engine::Entity, BuildingGhost>()) gone.push_back(e);
  for (auto [e, t] : world.query<engine::Entity, PlacementHudText>()) gone.push_back(e);
  // Entities are gathered first because despawning would change what the queries walk over. The
  // alive test covers one already removed as a descendant of another in the list.
  for (engine::Entity e : gone) {
    if (world.alive(e)) world.despawn_recursive(e);
  }
}

}  // namespace quarn::game::buildings
