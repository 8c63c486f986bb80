/*
 * Turns presses of `select` into a selected building and lets the HUD follow it. select_building
 * writes SelectedBuilding; aggregate_selection joins it with the selected units, the registry and
 * the session into HudSelection; the update functions read only HudSelection. A click therefore
 * shows in the same frame only if the systems run in that order. The state of a press lives in
 * BuildingClick between frames, from press to release.
 */
#include "hud/hud_selection.hpp"

#include <fmt/format.h>
#include <glm/geometric.hpp>

namespace quarn::plugins::hud {

namespace ui = engine::ui;
using input::InputAction;

void select_building(engine::Res<PointerOverUi> over, std::optional<engine::Res<game::placement::PlacementMode>> placing,
                     engine::Res<input::InputState> input, engine::Res<game::buildings::HoveredBuilding> hovered,
                     engine::ResMut<SelectedBuilding> selected,
                     engine::Query<engine::Entity, engine::With<game::units::Selected>> units,
                     engine::Commands commands, engine::Local<BuildingClick> click) {
  if (placing) return;  // the placement click owns `select`
  const input::InputState& in = *input;
  const bool over_ui = over->value;
  BuildingClick& c = *click;
  if (in.pressed_now(InputAction::Select)) {
    // A press without a valid pointer is still armed but not tracked, so its travel stays 0 and it
    // ends as a click.
    c.armed = !over_ui;
    c.tracking = !over_ui && in.pointer_valid;
    c.last_pointer = in.pointer;
    c.travelled = 0.0f;
  }
  if (in.is_active(InputAction::Select) && c.tracking && in.pointer_valid) {
    // The length of the path is summed, not the distance from the start: 4 px out and 4 px back
    // make 8, which is a drag under a 6 px limit.
    c.travelled += glm::distance(c.last_pointer, in.pointer);
    c.last_pointer = in.pointer;
  }
  if (!in.released_now(InputAction::Select)) return;
  const float travelled = c.travelled;
  const bool armed = c.armed;
  // Cleared before the returns below, so a later release without its own press finds nothing
  // armed.
  c = BuildingClick{};
  // A press or release over the interface leaves the current selection as it was.
  if (!armed || over_ui) return;
  // A NaN travel (a pointer that left the finite range) counts as a drag.
  if (!(travelled < input::kClickPixels) || !hovered->id) {
    selected.set_if_neq(SelectedBuilding{});
    return;
  }
  selected.set_if_neq(SelectedBuilding{hovered->id});
  // Picking a building drops the unit selection; a click on empty ground leaves the units alone.
  for (engine::Entity e : units) commands.entity(e).remove<game::units::Selected>();
}

void aggregate_selection(engine::Res<SelectedBuilding> selected, engine::Res<game::buildings::BuildingRegistry> registry,
                         engine::Res<game::Session> session, engine::ResMut<HudSelection> out,
                         engine::Query<units::Unit, engine::With<game::units::Selected>> units) {
  HudSelection s;
  for (const units::Unit& u : units) {
    ++s.units;
    if (u.record.kind == protocol::UnitKind::Villager) ++s.villagers;
  }
  s.has_villagers = s.villagers != 0;
  if (selected->id) {
    // An id the registry lacks leaves `building` empty while SelectedBuilding keeps it, so the
    // panel reopens if the record comes back.
    if (auto it = registry->buildings.find(*selected->id); it != registry->buildings.end()) {
      s.building = selected->id;
      s.own_building = session->me && *session->me == it->second.owner;
    }
  }
  *out = s;  // marked changed every frame, as the unit bar expects
}

void update_info_target(engine::Res<HudSelection> sel, engine::Query<engine::Mut<SlidePanel>, engine::With<InfoPanel>> panel) {
  if (auto p = panel.single()) {
    if (p->read().open != sel->building.has_value()) (*p)->open = sel->building.has_value();
  }
}

void update_cluster_target(engine::Res<HudSelection> sel,
                           engine::Query<engine::Mut<SlidePanel>, engine::With<ClusterWrap>> cluster,
                           engine::Query<engine::Mut<ui::Node>, engine::With<BuildRow>> build_row) {
  if (auto p = cluster.single()) {
    if (p->read().open != (sel->units != 0)) (*p)->open = sel->units != 0;
  }
  if (auto row = build_row.single()) {
    const ui::Display d = sel->has_villagers ? ui::Display::Flex : ui::Display::None;
    if (row->read().display != d) (*row)->display = d;
  }
}

std::string unit_bar_text(const HudSelection& sel) {
  if (sel.units == 0) return {};
  // Villagers are counted among the units, so equal counts mean that nothing else is selected.
  if (sel.units == sel.villagers) return fmt::format("{} villagers", sel.units);
  if (sel.villagers > 0) return fmt::format("{} units · {} villagers", sel.units, sel.villagers);
  return fmt::format("{} units", sel.units);
}

void update_unit_bar_text(engine::Res<HudSelection> sel,
                          engine::Query<engine::Mut<ui::Text>, engine::With<UnitBarTitle>> title) {
  // HudSelection is assigned every game frame, so it is the text comparison below that prevents
  // needless writes.
  if (!sel.is_changed()) return;
  if (auto t = title.single()) {
    std::string text = unit_bar_text(*sel);
    if (t->read().value != text) (*t)->value = std::move(text);
  }
}

}  // namespace quarn::plugins::hud
