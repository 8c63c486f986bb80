#pragma once
// Right-click orders for the selected units, and the rest of their routes
// drawn on the ground.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>

#include "gameplay/ambient_audio/ambient_audio_types.hpp"
#include "gameplay/buildings/buildings_types.hpp"
#include "gameplay/buildings/placement/placement_types.hpp"
#include "gameplay/units/tree_pick.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "gameplay/veins/veins_types.hpp"
#include "input/input_state.hpp"
#include "kit/pointer_ray.hpp"
#include "kit/ui/hud_types.hpp"
#include "net/bridge.hpp"
#include "shared/session.hpp"
#include "world/clock/clock_types.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::units {

struct RightClick {
  std::optional<glm::vec2> last;
  float travel = 0.0f;
};

// What is under the pointer when an order is given.
struct OrderTarget {
  struct Building {
    std::uint64_t id = 0;
    bool own = false;
    bool complete = false;
    std::uint32_t worker_slots = 0;
    std::string kind_name;
  };
  std::optional<Building> building;
  std::optional<std::uint64_t> vein;
  std::optional<std::uint64_t> tree;
  std::optional<protocol::Vec3d> ground;
};
struct ChosenOrder {
  std::optional<protocol::UnitOrder> order;  // none: a move
  std::optional<protocol::Vec3d> move_to;
  std::string log_line;
};
// Build > work > mine > tree > move (the first three need a villager).
std::optional<ChosenOrder> choose_order(bool villager, std::size_t count, const OrderTarget& target);

// What the hover features report under the pointer: the hovered building when
// the registry knows it (own when its owner is the session's player), the
// hovered vein, and the ground point. The tree is the caller's to add.
OrderTarget order_target(const game::buildings::HoveredBuilding* hovered_building,
                         const game::buildings::BuildingRegistry* buildings, const game::Session* session,
                         const game::veins::HoveredVein* hovered_vein, std::optional<protocol::Vec3d> ground);

// Straight pieces drawn for an arc of `theta` radians: one per 4 planet
// units, 1 to 96.
std::uint32_t route_pieces(double theta);
inline constexpr std::size_t kMaxRouteVertices = 50000;

// The lifted polylines of each unit's legs, kept while its record stays.
struct RouteDrawCache {
  struct Entry {
    std::shared_ptr<const UnitRoute> route;
    std::vector<std::vector<glm::dvec3>> legs;  // per leg k (point k to k+1), lazily filled
  };
  std::unordered_map<std::uint64_t, Entry> units;
};

// Where a direction is drawn: on the ground, 0.3 above it along its normal.
glm::dvec3 lift(const core::TerrainHeights& heights, const glm::dvec3& d);
// Appends the lifted polyline of the arc a..b (without its first vertex).
void lifted_arc(const core::TerrainHeights& heights, const glm::dvec3& a, const glm::dvec3& b,
                std::vector<glm::dvec3>& out);

void order_move(engine::ResMut<RightClick> click, engine::Res<input::InputState> input,
                std::optional<engine::Res<hud::PointerOverUi>> over_ui,
                std::optional<engine::Res<game::placement::PlacementMode>> placing, hud::CameraQuery cameras,
                hud::WindowQuery windows, engine::Res<core::TerrainHeights> heights,
                engine::Query<Unit, engine::With<game::units::Selected>> selected, engine::Res<net::NetBridge> bridge,
                engine::MessageWriter<ambient_audio::PlayVoiceSfx> voices,
                std::optional<engine::Res<game::buildings::HoveredBuilding>> hovered_building,
                std::optional<engine::Res<game::buildings::BuildingRegistry>> buildings,
                std::optional<engine::Res<game::Session>> session,
                std::optional<engine::Res<game::veins::HoveredVein>> hovered_vein, TreePicking trees);
void draw_selected_route(engine::Res<clock::GameClock> clock, engine::Res<core::TerrainHeights> heights,
                         engine::ResMut<RouteDrawCache> cache, std::optional<engine::ResMut<engine::render::DebugLines>> lines,
                         engine::Query<engine::GlobalTransform, engine::With<engine::render::Camera3d>> cameras,
                         engine::Query<engine::Entity, Unit, engine::Transform, engine::With<game::units::Selected>> selected);

}  // namespace quarn::plugins::units
