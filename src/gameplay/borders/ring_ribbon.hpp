#pragma once
// The flat band every ring on the ground is made of (territory borders,
// settlement zones, the capital's wall preview): a triangle strip around a
// centre direction, draped 0.5 units over the loaded terrain, optionally with
// four gaps (the wall's gates). Pure; bounded: 64–4096 segments.

#include <cstdint>

#include "quarn/core/terrain_heights.hpp"
#include "quarn/core/vec.hpp"
#include "quarn/engine/render/mesh.hpp"

namespace quarn::plugins::borders {

inline constexpr std::uint32_t kMinRingSegments = 64;
inline constexpr std::uint32_t kMaxRingSegments = 4096;

// ceil(2π·radius / 0.8) within [64, 4096]; a radius that is not a number gives 64.
std::uint32_t ring_segments(double radius);

engine::render::MeshData build_ring_ribbon(const core::Vec3d& centre, const core::TerrainHeights& heights, bool gates,
                                           double radius, float width, float gate_yaw);

}  // namespace quarn::plugins::borders
