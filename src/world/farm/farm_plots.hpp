#pragma once
// Farm plots painted into the terrain: the ground parts of completed
// buildings as oriented rectangles with their surface's soil values, the 64
// nearest the camera uploaded into the terrain material's FieldsUniform (and
// only when they changed).

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "world/farm/fields_uniform.hpp"
#include "quarn/core/composite_helpers.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::farm {

struct FarmSurface {
  std::string_view name;
  std::array<float, 3> soil_lo;
  std::array<float, 3> soil_hi;
  float furrow_pitch;
  float furrow_depth;
  float grain;
  float roughness;
};

inline constexpr std::array<FarmSurface, 4> kSurfaces{{
    {"plowed", {0.085f, 0.055f, 0.035f}, {0.3f, 0.205f, 0.125f}, 0.25f, 0.55f, 30.0f, 1.0f},
    {"dirt", {0.2f, 0.165f, 0.125f}, {0.44f, 0.38f, 0.29f}, 0.0f, 0.0f, 22.0f, 0.95f},
    {"garden", {0.07f, 0.055f, 0.038f}, {0.26f, 0.2f, 0.135f}, 0.14f, 0.4f, 42.0f, 1.0f},
    {"trampled", {0.13f, 0.145f, 0.075f}, {0.29f, 0.3f, 0.165f}, 0.0f, 0.0f, 34.0f, 0.98f},
}};
inline constexpr std::size_t kMaxPlots = 64;

// The surface of a name (exact match); anything else is "plowed".
const FarmSurface& farm_surface(std::string_view name);

// A building's plot: the ground rectangle placed by the building's
// translation and rotation (its scale does not count).
FieldRect plot_rect(glm::dvec3 translation, const glm::dquat& rotation, const core::GroundRect& ground);
// A ground part's own global transform as a plot (normalised axes; a zero
// axis gives the empty rectangle).
FieldRect field_rect_from_transform(const engine::GlobalTransform& part, const core::GroundRect& ground);

// The uniform of gathered plots with their squared distances to the camera:
// all of them in order when they fit, else the nearest 64 (ties in order).
FieldsUniform select_plots(std::vector<std::pair<FieldRect, double>> plots);

}  // namespace quarn::plugins::farm
