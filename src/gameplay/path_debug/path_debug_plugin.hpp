#pragma once
// PathDebugPlugin: a developer view of the server's navigation cells around
// the camera's focus, green where walkable and red where blocked, draped over
// the terrain with their outlines. On from the start with "--debug-path" or
// QUARN_PATH_DEBUG (not empty, not "0"), switched by "/walkable". Replies are
// outside input: cells with corners that are zero or not finite are dropped,
// the overlay is capped, and requests go out at most every 0.1 s.

#include <optional>
#include <string>
#include <vector>

#include "gameplay/path_debug/path_debug_types.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/handles.hpp"
#include "quarn/engine/render/mesh.hpp"

namespace quarn::game::path_debug {

inline constexpr std::size_t kMaxOverlayVertices = 250000;
inline constexpr std::size_t kMaxOutlinedCells = 2500;
inline constexpr double kMinRequestGap = 0.1;

struct NavRegion {
  std::optional<protocol::Vec3d> last_center;
  std::vector<protocol::NavCell> cells;
  engine::render::MeshId mesh;
  engine::render::MaterialId material;
  std::optional<engine::Entity> mesh_entity;
  double last_request_time = -1e9;
  bool dirty = false;
  // Edge points of the outlines, computed once per reply: per line, its two ends and colour.
  std::vector<std::pair<std::pair<glm::dvec3, glm::dvec3>, glm::vec4>> edges;
};

// The start-up switch: "--debug-path", or QUARN_PATH_DEBUG neither empty nor "0".
bool path_debug_on_at_start(bool debug_path_arg, const std::optional<std::string>& env);

// The request radius (radians) at an orbit distance: min(max(1.5 d, 60), 1400) / 12742.
double request_radius(double distance);

// A cell's corners all finite and non-zero.
bool cell_is_sound(const protocol::NavCell& cell);

// The overlay mesh of the cells, at most kMaxOverlayVertices vertices.
engine::render::MeshData build_region_mesh(const std::vector<protocol::NavCell>& cells,
                                           const core::TerrainHeights& heights);

struct PathDebugPlugin {
  bool debug_path_arg = false;
  void build(engine::App& app) const;
};

}  // namespace quarn::game::path_debug
