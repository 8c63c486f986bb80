#pragma once
// The HUD's view of what is selected: a click on a building selects it (a
// drag of 6 px or more, or a click on empty ground, clears it), the selected
// units and building are condensed into HudSelection every game frame, and
// the command cluster, the build row, the info panel and the unit bar title
// follow from it.

#include <optional>
#include <string>

#include <glm/vec2.hpp>

#include "gameplay/buildings/buildings_types.hpp"
#include "gameplay/buildings/placement/placement_types.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "hud/hud_layout.hpp"
#include "input/input_state.hpp"
#include "kit/ui/hud_types.hpp"
#include "shared/session.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::plugins::hud {

// A press of `select` told from a drag (kept between frames).
struct BuildingClick {
  bool tracking = false;
  glm::vec2 last_pointer{0.0f};
  float travelled = 0.0f;
  bool armed = false;
};

void select_building(engine::Res<PointerOverUi> over, std::optional<engine::Res<game::placement::PlacementMode>> placing,
                     engine::Res<input::InputState> input, engine::Res<game::buildings::HoveredBuilding> hovered,
                     engine::ResMut<SelectedBuilding> selected,
                     engine::Query<engine::Entity, engine::With<game::units::Selected>> units,
                     engine::Commands commands, engine::Local<BuildingClick> click);

void aggregate_selection(engine::Res<SelectedBuilding> selected, engine::Res<game::buildings::BuildingRegistry> registry,
                         engine::Res<game::Session> session, engine::ResMut<HudSelection> out,
                         engine::Query<units::Unit, engine::With<game::units::Selected>> units);

void update_info_target(engine::Res<HudSelection> sel, engine::Query<engine::Mut<SlidePanel>, engine::With<InfoPanel>> panel);
void update_cluster_target(engine::Res<HudSelection> sel,
                           engine::Query<engine::Mut<SlidePanel>, engine::With<ClusterWrap>> cluster,
                           engine::Query<engine::Mut<engine::ui::Node>, engine::With<BuildRow>> build_row);

// "3 villagers", "4 units · 3 villagers", "2 units", or empty.
std::string unit_bar_text(const HudSelection& sel);
void update_unit_bar_text(engine::Res<HudSelection> sel,
                          engine::Query<engine::Mut<engine::ui::Text>, engine::With<UnitBarTitle>> title);

}  // namespace quarn::plugins::hud
