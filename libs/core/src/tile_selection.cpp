/*
 * Chooses which terrain tiles to draw and which to request for a camera, walking a quadtree down
 * from the six cube faces. Where should_split() asks for more detail, a tile gives way to its
 * children only once children_ready() finds the area covered; until then the tile itself is drawn
 * if it is ready, and the absent children are requested. Two helpers stand apart from this:
 * trace_tile_strip() extends a line over the ground of one tile, and build_chunk_mesh() packs
 * geometry into mesh buffers.
 */
#include "quarn/core/tile_selection.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/core/saturate.hpp"

namespace quarn::core {
namespace {

// Without a chunk store nothing counts as ready.
bool is_ready(const TileSelection& s, const TileKey& tile) { return s.chunks && s.chunks->is_ready(tile); }

bool children_ready(const TileSelection& s, const TileKey& tile) {
  for (const TileKey& c : tile_children(tile))
    if (!subtree_ready(s, c)) return false;
  return true;
}

}  // namespace

bool culled(const TileSelection& s, const TileKey& tile) {
  const Vec3d c = *tile_center_dir(tile);
  const double angle = angle_between(s.view_direction, c);
  // The angle is taken to the tile's centre, so the limit grows with the tile; 0.75 of the span is
  // a little more than half the diagonal of a flat square, about 0.71.
  return angle > 0.75 * tile_span(tile.level) + 0.02 + s.horizon_margin;
}

bool should_split(const TileSelection& s, const TileKey& tile) {
  if (tile.level < s.min_level) return true;
  const double d = length3(s.camera_position - *tile_center_dir(tile) * PLANET_RADIUS);
  double k = s.split_factor;
  // Hysteresis: a tile that was split last time stays split 20 % farther out, so a camera near the
  // limit does not flip it back and forth. Leaving falloff aside, a split at 1000 m is undone only
  // at 1200 m.
  if (s.previous) {
    for (const TileKey& c : tile_children(tile)) {
      if (s.previous->contains(c)) {
        k *= 1.2;
        break;
      }
    }
  }
  const double dd = std::max(d, 1.0);
  if (s.falloff_weight > 0.0) {
    // g climbs from 0 at falloff_distance to 1 at three times that distance; with a weight of 1, k
    // then shrinks to 0.55 of its value.
    const double g = std::clamp((dd / s.falloff_distance - 1.0) * 0.5, 0.0, 1.0);
    k *= 1.0 + s.falloff_weight * (-0.45 * g);
  }
  return tile_span(tile.level) * PLANET_RADIUS * k > dd;
}

// True if the tile leaves no gap: it is culled, ready or empty, or it would be split and its
// children pass the same test. children_ready() and this function call each other down to
// max_level.
bool subtree_ready(const TileSelection& s, const TileKey& tile) {
  if (culled(s, tile) || is_ready(s, tile) || (s.chunks && s.chunks->is_empty(tile))) return true;
  if (tile.level >= s.max_level || !should_split(s, tile)) return false;
  return children_ready(s, tile);
}

void select_terrain_tiles(TileSelection& s, const TileKey& tile) {
  if (culled(s, tile)) return;
  const bool ready = is_ready(s, tile);
  (ready ? s.ready : s.wanted).push_back(tile);
  if (tile.level >= s.max_level || !should_split(s, tile)) {
    if (ready) s.draw.push_back(tile);
    return;
  }
  if (children_ready(s, tile)) {
    for (const TileKey& c : tile_children(tile)) select_terrain_tiles(s, c);
    return;
  }
  // Some child is still lacking, so the walk stops here: the visible children that are not ready
  // are requested and the parent fills in.
  for (const TileKey& c : tile_children(tile)) {
    if (is_ready(s, c) || culled(s, c)) continue;
    s.wanted.push_back(c);
  }
  if (ready) s.draw.push_back(tile);
}

void select_all_terrain_tiles(TileSelection& s) {
  s.draw.clear();
  s.wanted.clear();
  s.ready.clear();
  for (std::uint8_t face = 0; face < 6; ++face) select_terrain_tiles(s, {0, 0, face, 0});
}

std::optional<std::vector<Vec3d>> trace_tile_strip(std::span<const float> grid, const TileKey& key, Vec3d& end,
                                                   const Vec3d& before, double spacing) {
  const auto uv = project_to_face(key.face, end);
  if (!uv) return std::nullopt;
  const double s = tile_size(key.level);
  const double xs = static_cast<double>(key.x) * s;
  const double ys = static_cast<double>(key.y) * s;
  const double m = ((s + xs) - xs) * 0.015625 * 8.0;
  // The end must lie on the tile or within m of it, and m is eight of the 64 grid cells per side.
  if (!(xs - m <= uv->u && uv->u < (s + xs) + m && ys - m <= uv->v && uv->v < (s + ys) + m)) return std::nullopt;
  const Vec3d g = normalize_or_zero(end - before);
  // g has length 1 or 0, so this catches an end that coincides with before.
  if (dot3(g, g) < 0.5) return std::nullopt;

  const double step = 1.5 * spacing;
  // Enough steps for 12 m, held between 6 and 48: a spacing of 1 gives steps of 1.5 and n = 8.
  const std::uint64_t n = std::clamp<std::uint64_t>(saturating_cast<std::uint64_t>(std::ceil(12.0 / step)), 6, 48);
  const double alpha = step / PLANET_RADIUS;
  auto advance = [alpha](Vec3d& l, Vec3d& dir) {
    l = normalize_or_zero(l + alpha * dir);
    // Turns the direction back into the tangent plane of the new spot, so the walk follows the
    // curve of the sphere.
    dir = normalize_or_zero(dir - dot3(dir, l) * l);
  };

  std::optional<std::uint64_t> rise;
  Vec3d l = end, dir = g;
  for (std::uint64_t k = 0; k < n; ++k) {
    advance(l, dir);
    const auto h = sample_tile_height(grid, key, l);
    // Ground lower than -0.9 before the rise is found ends the attempt.
    if (!h || *h < -0.9f) return std::nullopt;
    if (*h > 0.4f) {
      rise = k;
      break;
    }
  }
  if (!rise) return std::nullopt;

  std::vector<Vec3d> out;
  l = end;
  dir = g;
  // Walks the same path again, now recording it, and goes ten steps past the rise: rise = 2 gives
  // 13 points. end moves only here, so a failed trace leaves it untouched.
  for (std::uint64_t k = 0; k < *rise + 11; ++k) {
    advance(l, dir);
    end = l;
    out.push_back(l);
  }
  return out;
}

MeshBuffers build_chunk_mesh(ChunkGeometry geometry) {
  MeshBuffers mesh;
  mesh.attributes = {MeshAttribute::Position, MeshAttribute::Normal};
  if (!geometry.colors.empty()) mesh.attributes.push_back(MeshAttribute::VertexColor);
  if (!geometry.uv0.empty()) mesh.attributes.push_back(MeshAttribute::Uv0);
  if (!geometry.uv1.empty()) mesh.attributes.push_back(MeshAttribute::Uv1);
  // Must be read before geometry is moved into the mesh.
  mesh.has_indices = !geometry.indices.empty();
  mesh.data = std::move(geometry);
  return mesh;
}

}  // namespace quarn::core
