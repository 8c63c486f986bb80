#pragma once
// The player's pick of own units: click, rectangle drag, additive modifier,
// gamepad target; rings under selected units; centring the camera on them.

#include <optional>
#include <vector>

#include <glm/vec2.hpp>

#include "gameplay/ambient_audio/ambient_audio_types.hpp"
#include "gameplay/buildings/placement/placement_types.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "input/input_state.hpp"
#include "input/pad_target_types.hpp"
#include "kit/pointer_ray.hpp"
#include "kit/ui/hud_types.hpp"
#include "shared/session.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/ui/node.hpp"

namespace quarn::plugins::units {

struct DragSelect {
  std::optional<glm::vec2> start;
};
struct SelectionRing {
  engine::Entity unit;
};
struct SelectRectUi {};

// A press and release at most 6 px apart (straight distance) is a click.
bool is_click(glm::vec2 start, glm::vec2 end);

// One candidate of a pick: entity, translation, and whether it was selected.
struct PickCandidate {
  engine::Entity entity;
  glm::dvec3 position;
  bool selected = false;
};
// The nearest own unit whose body (a segment along its up direction) the ray meets.
std::optional<engine::Entity> pick_by_ray(const core::CameraRay& ray, const std::vector<PickCandidate>& own,
                                          float unit_scale);
// How many picked units the selection voice counts.
std::size_t voiced_count(const std::vector<PickCandidate>& picked, bool additive);
// The camera's latitude and longitude over the mean of the positions; none
// when there is none or the mean is too near the planet's centre.
std::optional<std::pair<double, double>> focus_lat_lon(const std::vector<glm::dvec3>& positions);

using OwnUnits = engine::Query<engine::Entity, Unit, engine::Transform, engine::Has<game::units::Selected>>;

void rect_select(engine::Commands commands, engine::ResMut<DragSelect> drag, engine::Res<input::InputState> input,
                 std::optional<engine::Res<hud::PointerOverUi>> over_ui,
                 std::optional<engine::Res<input::PadRadius>> pad_radius,
                 std::optional<engine::Res<input::PadTarget>> pad_target, engine::Res<game::Session> session,
                 hud::CameraQuery cameras, hud::WindowQuery windows, OwnUnits units,
                 engine::Query<engine::Entity, engine::Mut<engine::ui::Node>, engine::With<SelectRectUi>> rects,
                 engine::MessageWriter<ambient_audio::PlayVoiceSfx> voices,
                 std::optional<engine::Res<game::placement::PlacementMode>> placing);
void focus_camera_on_selection(engine::Res<input::InputState> input, std::optional<engine::ResMut<camera::OrbitCam>> cam,
                               engine::Query<engine::Transform, engine::With<game::units::Selected>> selected);
void sync_selection_rings(engine::Commands commands, std::optional<engine::Res<game::units::UnitAssets>> assets,
                          engine::Query<engine::Entity, engine::Added<game::units::Selected>> added,
                          engine::RemovedComponents<game::units::Selected> removed,
                          engine::Query<engine::Entity, SelectionRing> rings);
void update_selection_rings(engine::Commands commands, engine::Res<core::TerrainHeights> heights,
                            engine::Query<engine::Transform, engine::With<Unit>> units,
                            engine::Query<engine::Entity, SelectionRing, engine::Mut<engine::Transform>> rings);
void clear_selection_ui(engine::Commands commands, engine::Query<engine::Entity, engine::With<SelectRectUi>> rects,
                        engine::Query<engine::Entity, engine::With<game::units::Selected>> selected);

}  // namespace quarn::plugins::units
