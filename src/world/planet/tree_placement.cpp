/*
 * Chooses which fine cells of a chunk carry a tree and poses each one. place_chunk_trees walks the
 * tile's cells, drops unsuitable ones, and draws jitter, yaw, model, variant and scale from one
 * chain of hashes, each made from the one before. The order of that chain is part of the result:
 * adding or removing a draw changes all later ones and so moves existing forests. vein_cell_key
 * serves both the index builder and near_vein, which must bucket alike.
 */
#include "world/planet/tree_placement.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "world/rivers/on_river.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/core/log.hpp"

namespace quarn::plugins::planet {
namespace {

using core::splitmix_frac;
using core::splitmix_next;

// Gives each entry an equal share of [0, 1): with 4 entries, t = 0.6 gives floor(2.4) = 2. The min
// holds t = 1 on the last entry, and an empty list gives 0.
std::int16_t pick(const std::vector<std::int16_t>& list, double t) {
  if (list.empty()) return 0;
  const auto i = static_cast<std::size_t>(std::floor(t * static_cast<double>(list.size())));
  return list[std::min(list.size() - 1, i)];
}

// Probes a 7 by 7 pattern of points 16 planet units apart around p and searches the vein cell
// under each. Several probes can share a cell, so `seen` keeps a bucket from being searched twice;
// its 49 slots are one per probe and cannot overflow.
bool near_vein(const VeinPointIndex& veins, const core::Vec3d& p) {
  const core::TangentFrame tf = core::tangent_frame(p);
  std::uint64_t seen[49];
  std::size_t count = 0;
  for (int a = -3; a <= 3; ++a) {
    for (int b = -3; b <= 3; ++b) {
      const core::Vec3d q = core::normalize_or_zero(
          p + (tf.t1 * static_cast<double>(a) + tf.t2 * static_cast<double>(b)) * (16.0 / core::PLANET_RADIUS));
      const std::uint64_t key = vein_cell_key(q);
      if (std::find(seen, seen + count, key) != seen + count) continue;
      seen[count++] = key;
      auto it = veins.cells.find(key);
      if (it == veins.cells.end()) continue;
      for (std::uint32_t v : it->second) {
        if (core::angle_between(p, veins.points[v]) * core::PLANET_RADIUS < 2.6) return true;
      }
    }
  }
  return false;
}

}  // namespace

// Packs face, u cell and v cell into separate bit ranges. The clamp matters at the face edge: u =
// 1.0 would give cell 626 and becomes 625, while a slightly negative u becomes 0.
std::uint64_t vein_cell_key(const core::Vec3d& d) {
  const core::FaceUv f = core::dir_to_face_uv(d);
  auto cell = [](double t) {
    const double c = std::floor(std::max(t * kVeinCellsPerEdge, 0.0));
    return c >= kVeinCellsPerEdge - 1 ? kVeinCellsPerEdge - 1 : static_cast<std::uint32_t>(c);
  };
  return (std::uint64_t{f.face} << 48) | (std::uint64_t{cell(f.u)} << 24) | cell(f.v);
}

// The cells hold indices into `points`, so the points must keep their order once the index is
// built.
VeinPointIndex build_vein_point_index(std::span<const core::Vec3d> vein_positions) {
  VeinPointIndex index;
  index.points.assign(vein_positions.begin(), vein_positions.end());
  for (std::size_t i = 0; i < index.points.size(); ++i) {
    index.cells[vein_cell_key(index.points[i])].push_back(static_cast<std::uint32_t>(i));
  }
  return index;
}

int tree_kind(std::uint8_t klass, double t) {
  switch (klass) {
    case 1: return t < 0.85 ? 2 : 0;
    case 2: return t < 0.55 ? 0 : t < 0.8 ? 1 : 2;
    case 3: return t < 0.75 ? 0 : 1;
    // Draws from 0.85 up return to list 0, which therefore takes 0.4 + 0.15 = 0.55 of this class.
    case 4: return t < 0.4 ? 0 : t < 0.6 ? 1 : t < 0.85 ? 2 : 0;
    case 5: return t < 0.9 ? 0 : 1;
    default: return 0;
  }
}

std::uint64_t tree_seed(std::uint64_t world_seed) { return splitmix_next(world_seed ^ 0x77ee); }

// Density 0.5 gives a chance of 0.3; the cap of 0.95 takes over from a density of about 1.58. z2
// is written even when the cell is refused.
bool tree_draw_accepts(std::uint64_t seed, std::uint64_t cell, float density, std::uint64_t* z2_out) {
  const std::uint64_t z1 = splitmix_next(seed ^ cell);
  const std::uint64_t z2 = splitmix_next(z1 | 1);
  if (z2_out) *z2_out = z2;
  const float chance = std::min(0.95f, 0.6f * density);
  return splitmix_frac(z2) <= static_cast<double>(chance);
}

std::optional<TreeLayer> place_chunk_trees(const core::TileKey& tile, std::span<const core::Vec3d> positions,
                                           std::span<const core::Vec3d> directions, const TreeParams& params,
                                           const TreeInputs& in) {
  const int level = tile.level & 31;
  if (level < kMinTreeLevel || !in.catalog || !in.atlas) return std::nullopt;
  const double size = std::ldexp(1.0, -level);
  const double side = core::kHalfPi * size * core::PLANET_RADIUS;
  const core::Vec3d centre = *core::tile_center_dir(tile);
  const core::Vec3d camera(params.camera);
  // A flat tile's corner lies about 0.71 sides from its centre, so subtracting a whole side keeps
  // chunks that only partly reach into range. The exact test follows for each tree.
  if (core::length3(centre * core::PLANET_RADIUS - camera) - side > params.foliage_range) return std::nullopt;

  const TreeCatalog& cat = *in.catalog;
  // The sign flips below the equator, so the hemispheres have opposite seasons. The chunk's centre
  // decides for all its trees.
  const double season = centre.y < 0.0 ? -params.season_cosine : params.season_cosine;
  TreeLayer layer;
  layer.winter = season > 0.5;
  const std::uint64_t seed = tree_seed(in.world_seed);
  const double umin = tile.x * size, umax = umin + size;
  const double vmin = tile.y * size, vmax = vmin + size;
  // Width of a fine cell in grid squares. At level 8 a tile has 64 fine cells and f is 1; at level
  // 10 it has 16 and f is 4.
  const double f = std::max(64.0 / (16384.0 * size), 1.0);
  const double range2 = static_cast<double>(params.foliage_range) * params.foliage_range;
  auto vertex = [&](std::size_t i, std::size_t j) { return positions[j * 65 + i]; };

  const auto j0 = static_cast<std::int64_t>(std::floor(vmin * 16384.0));
  const auto j1 = static_cast<std::int64_t>(std::ceil(vmax * 16384.0)) - 1;
  const auto i0 = static_cast<std::int64_t>(std::floor(umin * 16384.0));
  const auto i1 = static_cast<std::int64_t>(std::ceil(umax * 16384.0)) - 1;
  for (std::int64_t j = j0; j <= j1; ++j) {
    const double v = (static_cast<double>(j) + 0.5) / 16384.0;
    // Above level 14 a tile is smaller than a fine cell. The half-open test on the cell centre
    // gives the cell to one tile: at level 15 the centre of cell 0 lies on the lower edge of tile
    // 1, which takes it.
    if (!(vmin <= v && v < vmax)) continue;
    for (std::int64_t i = i0; i <= i1; ++i) {
      const double u = (static_cast<double>(i) + 0.5) / 16384.0;
      if (!(umin <= u && u < umax)) continue;
      const std::uint64_t id =
          core::pack_cell_id(tile.face, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
      if (in.felled && in.felled->contains(id)) continue;
      const core::Vec3d p = *core::face_uv_to_dir(tile.face, u, v);
      const core::BiomeSample biome = core::sample_biome(*in.atlas, p);
      // Written as a negated comparison so that NaN is rejected too, as in the height and slope
      // tests below.
      if (!(biome.tree_density > 0.02f)) continue;
      const auto height = core::sample_height(*in.atlas, p);
      if (!height || !(*height >= 1.0f)) continue;
      if (!(core::atlas_slope(*in.atlas, p) <= 0.55f)) continue;
      if (biome.biome_class == 12 || biome.biome_class == 255) continue;
      std::uint64_t z2 = 0;
      if (!tree_draw_accepts(seed, id, biome.tree_density, &z2)) continue;
      if (in.rivers && rivers::is_on_river(*in.rivers, p)) continue;
      if (in.veins && near_vein(*in.veins, p)) continue;

      const std::uint64_t z3 = splitmix_next(z2);
      const std::uint64_t z4 = splitmix_next(z3);
      const double c = (u - umin) / size * 64.0;
      const double r = (v - vmin) / size * 64.0;
      // Moves the tree by up to 0.4 of a fine cell each way, so at level 8 a centre of 0.5 ends
      // between 0.1 and 0.9. The clamp keeps the interpolation below inside the vertex grid.
      const double cj = std::clamp(c + (splitmix_frac(z3) - 0.5) * 0.8 * f, 0.0, 64.0);
      const double rj = std::clamp(r + (splitmix_frac(z4) - 0.5) * 0.8 * f, 0.0, 64.0);
      const auto ca = static_cast<std::size_t>(std::floor(cj));
      const auto ra = static_cast<std::size_t>(std::floor(rj));
      // At cj = 64 both columns are 64 and fc is 0, so the last vertex is used without reading
      // past the row.
      const std::size_t cb = std::min<std::size_t>(ca + 1, 64), rb = std::min<std::size_t>(ra + 1, 64);
      const double fc = cj - std::floor(cj), fr = rj - std::floor(rj);
      const core::Vec3d pos = (vertex(ca, ra) * (1.0 - fc) + vertex(cb, ra) * fc) * (1.0 - fr) +
                              (vertex(ca, rb) * (1.0 - fc) + vertex(cb, rb) * fc) * fr;
      const core::Vec3d to_camera = pos - camera;
      if (core::dot3(to_camera, to_camera) > range2) continue;

      const auto ci = std::min<std::size_t>(static_cast<std::size_t>(std::round(c)), 64);
      const auto ri = std::min<std::size_t>(static_cast<std::size_t>(std::round(r)), 64);
      const core::Vec3d up = core::normalize_or_zero(directions[ri * 65 + ci]);
      // Spans the columns on both sides of ci, or a single grid square at the borders: 0 to 1 and
      // 63 to 64.
      const core::Vec3d along = vertex(std::min<std::size_t>(ci, 63) + 1, ri) - vertex(ci > 0 ? ci - 1 : 0, ri);
      core::Vec3d tangent = core::normalize_or_zero(along - up * core::dot3(along, up));
      // A zero result means the row direction was degenerate or parallel to up, so any tangent at
      // this point will do.
      if (core::dot3(tangent, tangent) < 0.5) tangent = core::tangent_frame(up).t1;
      const std::uint64_t z5 = splitmix_next(z4);
      const double yaw = splitmix_frac(z5) * 2.0 * M_PI;
      const core::Vec3d forward = tangent * std::cos(yaw) + core::cross3(up, tangent) * std::sin(yaw);
      const std::uint64_t z6 = splitmix_next(z5);
      const double t = splitmix_frac(z6);
      // One t chooses both the list and the entry in it, so changing the thresholds in tree_kind
      // also changes which models appear.
      const std::int16_t model = pick(cat.kinds[static_cast<std::size_t>(tree_kind(biome.biome_class, t))], t);
      const std::uint64_t z7 = splitmix_next(z6);
      // Through the unsigned cast -1 becomes 65535, which the bound check then turns into default
      // info.
      const auto m = static_cast<std::size_t>(static_cast<std::uint16_t>(model));
      const TreeModelInfo info = m < cat.models.size() ? cat.models[m] : TreeModelInfo{};
      const std::int16_t variant = pick(cat.variants[info.selector != 0 ? 1 : 0], splitmix_frac(z7));
      const std::uint64_t z8 = splitmix_next(z7);
      // The draw varies the size by a quarter, giving 2.25 to 3.75 times tree_scale.
      const auto scale = static_cast<float>(3.0 * (1.0 + 0.25 * (2.0 * splitmix_frac(z8) - 1.0)) * params.tree_scale);
      layer.trees.push_back(
          {id, core::Vec3f(pos), core::Vec3f(up), core::Vec3f(forward), scale, model, variant, info.flag});
      // Cells are visited row by row from low v, so a full budget keeps the first rows. The same
      // test below leaves the outer loop.
      if (layer.trees.size() >= params.tree_budget) break;
    }
    if (layer.trees.size() >= params.tree_budget) break;
  }
  if (layer.trees.empty()) return std::nullopt;
  // The exchange lets just one of several concurrent chunk tasks write the line.
  if (in.first_layer_logged && !in.first_layer_logged->exchange(true)) {
    core::tagged("alberi", "primo chunk con vegetazione: {} alberi (livello {})", layer.trees.size(), level);
  }
  return layer;
}

}  // namespace quarn::plugins::planet
