#pragma once
// One field of crops as one mesh: a pair of crossed cards per plant, placed by
// a seeded hash (the same patch and seed give the same bytes), at most 4000
// plants. Attributes in the patch's local frame: uv0 the card corner, uv1
// (per-plant random, 0 bottom / 1 top), tangent the vertex's horizontal offset
// from the plant's axis, colour (tint, plant height), normal (0, 1, 0).

#include <cstdint>
#include <functional>
#include <optional>

#include "quarn/core/composite_helpers.hpp"
#include "quarn/engine/render/mesh.hpp"

namespace quarn::plugins::scatter {

inline constexpr std::uint64_t kMaxPlants = 4000;

// The number of placement attempts of a rectangle (capped, saturating).
std::uint64_t crop_attempts(float density, float half_x, float half_z);
// Rows of a rectangle: 0 scatters freely.
std::uint64_t crop_rows(float row_pitch, float half_z);

// Ground height under a local (x, z), along the patch's up axis.
using GroundAt = std::function<float(float x, float z)>;
std::optional<engine::render::MeshData> build_crop_mesh(const core::ScatterRect& patch, std::uint64_t seed,
                                                        const GroundAt& ground, float width_factor);

}  // namespace quarn::plugins::scatter
