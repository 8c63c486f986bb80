#pragma once
// The capital's wall ring around the town-hall ghost while the capital is
// placed: radius 40, width 1.5, four gates turned with the ghost, green when
// the walls stay inside the territory and red otherwise. One mesh and two
// materials for the whole run, rebuilt about ten times a second; removed when
// capital placement ends.

#include <optional>

#include <glm/vec3.hpp>

#include "shared/session.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/handles.hpp"

namespace quarn::plugins::borders {

struct WallPreview {};

inline constexpr double kWallPreviewInterval = 0.1;

// Linear base colours of the two looks (alpha 0.8).
inline constexpr glm::vec3 kWallGreen{0.1329f, 1.0f, 0.2140f};
inline constexpr glm::vec3 kWallRed{1.0f, 0.0732f, 0.0509f};

// Whether walls of radius 40 around `at` stay inside the territory.
bool walls_inside(const std::optional<game::TerritoryCircle>& territory, const protocol::Vec3d& at);

struct WallPreviewState {
  double timer = 0.0;
  engine::render::MeshId mesh;
  engine::render::MaterialId green;
  engine::render::MaterialId red;
  std::optional<engine::Entity> entity;
};

void rebuild_wall_preview(engine::World& world);
void despawn_wall_preview(engine::World& world);

}  // namespace quarn::plugins::borders
