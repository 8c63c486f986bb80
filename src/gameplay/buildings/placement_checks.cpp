/*
 * Tests one spot on the planet against the site rules in a fixed order and returns the first rule
 * that fails. check_spot turns the spot into a unit direction; the helpers measure distance to it
 * as arcs on the sphere, and those for trees and veins sample a square grid on its tangent plane.
 * Tests that wait for tiles or the river index use nullopt for "not known yet", which ends as
 * Unknown. Nothing is kept between calls, so an Unknown is settled by asking again.
 */
#include "gameplay/buildings/placement_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "gameplay/veins/vein_registry.hpp"
#include "world/rivers/on_river.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/saturate.hpp"

namespace quarn::game::buildings {

namespace {

constexpr double kVeinStep = 0.0012556898446083817;  // 16 units of arc
constexpr double kFineStep = 9.587379924285257e-05;  // one fine cell of arc

// n must be a unit vector; a may have any length but zero. Rounding can lift the dot product of
// two equal directions just above 1, where acos would give NaN, hence the clamp.
double arc_to(const core::Vec3d& a, const core::Vec3d& n) {
  return core::PLANET_RADIUS * std::acos(std::clamp(glm::dot(glm::normalize(a), n), -1.0, 1.0));
}

struct Tangent {
  core::Vec3d e, nn;
};
Tangent tangent_at(const core::Vec3d& n) {
  // Near a pole the cross product with +Y shrinks to nothing, so +X takes over from |n.y| = 0.9.
  const core::Vec3d ref = std::abs(n.y) < 0.9 ? core::Vec3d(0, 1, 0) : core::Vec3d(1, 0, 0);
  const core::Vec3d e = glm::normalize(glm::cross(ref, n));
  return {e, glm::cross(n, e)};
}

std::optional<bool> on_river(const SpotInputs& in, const core::Vec3d& p) {
  if (!in.rivers_ready) return std::nullopt;
  return in.rivers && plugins::rivers::is_on_river(*in.rivers, p);
}

}  // namespace

std::optional<bool> cell_has_tree(const SpotInputs& in, std::uint8_t face, std::uint32_t i, std::uint32_t j,
                                  const core::Vec3d& c) {
  if (!in.atlas) return false;
  const auto biome = core::try_sample_biome(*in.atlas, c, in.wanted);
  if (!biome.ready) return std::nullopt;
  // Negated so that a NaN density counts as no tree. A bare biome ends here, before any height or
  // slope tile is asked for.
  if (!(biome.value.tree_density > 0.02f)) return false;
  const auto h = core::try_sample_height(*in.atlas, c, in.wanted);
  const auto slope = core::try_atlas_slope(*in.atlas, c, in.wanted);
  if (!h.ready || !slope.ready) return std::nullopt;
  const std::uint8_t cls = biome.value.biome_class;
  if (cls == core::kWaterClass || cls == core::kNoDataClass) return false;
  if (!h.value || !(*h.value >= 1.0f) || slope.value > 0.55f) return false;
  const std::uint64_t id = core::pack_cell_id(face, i & 0xFFFFFF, j & 0xFFFFFF);
  if (in.felled && in.felled->contains(id)) return false;  // the server ignores felled trees too
  return plugins::planet::tree_draw_accepts(plugins::planet::tree_seed(in.world_seed), id, biome.value.tree_density);
}

std::optional<bool> tree_within(const SpotInputs& in, const core::Vec3d& n, double reach) {
  const Tangent t = tangent_at(n);
  // A reach of 3.6 over a cell edge of 1.22 gives o = 3, so 7 × 7 samples one cell apart.
  const int o = std::max(0, core::saturating_cast<int>(std::ceil(reach / kFineCellEdge)));
  std::unordered_set<std::uint64_t> seen;
  bool unknown = false;
  for (int a = -o; a <= o; ++a) {
    for (int b = -o; b <= o; ++b) {
      const core::Vec3d p = glm::normalize(n + (double(a) * t.e + double(b) * t.nn) * kFineStep);
      const core::FaceUv f = core::dir_to_face_uv(p);
      // A u of exactly 1.0 would give column 16384, one past the last, so it is held at 16383.
      const auto i = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(f.u * 16384.0, 0.0)), 16383);
      const auto j = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(f.v * 16384.0, 0.0)), 16383);
      if (!seen.insert(core::pack_cell_id(f.face, i, j)).second) continue;
      const std::optional<core::Vec3d> c = core::face_uv_to_dir(f.face, (i + 0.5) / 16384.0, (j + 0.5) / 16384.0);
      if (!c) continue;
      const core::Vec3d cn = glm::normalize(*c);
      if (arc_to(cn, n) > reach) continue;  // too far to block: no need to know
      const std::optional<bool> tree = cell_has_tree(in, f.face, i, j, cn);
      if (!tree) {
        // Keep looking after an unknown cell: a certain tree further on still settles the answer
        // as true, and other missing tiles get listed too.
        unknown = true;
        continue;
      }
      if (!*tree) continue;
      const std::optional<bool> river = on_river(in, cn);
      if (!river) {
        unknown = true;
        continue;
      }
      if (!*river) return true;
    }
  }
  if (unknown) return std::nullopt;
  return false;
}

bool building_within(const SpotInputs& in, const core::Vec3d& n, double r) {
  if (!in.registry) return false;
  for (const auto& [id, b] : in.registry->buildings) {
    const double fb = in.assets ? kind_footprint(*in.assets, static_cast<std::uint8_t>(b.kind)) : 0.0;
    // Footprints of 4 and 3 with the 0.3 spacing block below 7.3 units; a distance equal to the
    // sum is free. Without assets just the spacing counts.
    if (fb + r + kBuildingSpacing > arc_to(b.at, n)) return true;
  }
  return false;
}

bool vein_within(const veins::VeinRegistry& veins, const core::Vec3d& n, double reach) {
  const Tangent t = tangent_at(n);
  // Samples lie 16 units apart, with two spare rings around the reach: a reach of 5 gives a = 3
  // and 7 × 7 samples.
  const int a = std::max(2, core::saturating_cast<int>(std::ceil(0.0625 * reach)) + 2);
  const std::size_t cells = static_cast<std::size_t>(2 * a + 1) * static_cast<std::size_t>(2 * a + 1);
  std::array<std::uint64_t, 256> small{};
  std::size_t small_n = 0;
  std::unordered_set<std::uint64_t> large;
  for (int x = -a; x <= a; ++x) {
    for (int y = -a; y <= a; ++y) {
      const core::Vec3d p = glm::normalize(n + (double(x) * t.e + double(y) * t.nn) * kVeinStep);
      const std::uint64_t key = veins::vein_cell_key(p);
      // Up to a reach of 80 (a = 7, 225 samples) the keys already searched fit in the fixed array;
      // a wider search keeps them in the set.
      if (cells <= small.size()) {
        if (std::find(small.begin(), small.begin() + small_n, key) != small.begin() + small_n) continue;
        small[small_n++] = key;
      } else if (!large.insert(key).second) {
        continue;
      }
      const auto cell = veins.cells.find(key);
      if (cell == veins.cells.end()) continue;
      for (std::uint64_t id : cell->second) {
        const auto v = veins.veins.find(id);
        if (v != veins.veins.end() && reach > arc_to(v->second.position, n)) return true;
      }
    }
  }
  return false;
}

SpotCheck check_spot(const SpotInputs& in, std::uint8_t kind, const core::Vec3d& at) {
  const BuildingKindInfo* info = building_kind_info(kind);
  if (!info) return SpotCheck::Unknown;
  const core::Vec3d n = glm::normalize(at);
  const double r = in.assets ? kind_footprint(*in.assets, kind) : 0.0;
  if (in.atlas && !info->ignore_water) {
    const auto biome = core::try_sample_biome(*in.atlas, n, in.wanted);
    const auto h = core::try_sample_height(*in.atlas, n, in.wanted);
    // Returning here leaves the later rules untested, so a spot can read Unknown even with a
    // building in the way.
    if (!biome.ready || !h.ready) return SpotCheck::Unknown;
    if (core::is_water_site(biome.value.biome_class, h.value)) return SpotCheck::Water;
  }
  if (!info->ignore_rivers) {
    const std::optional<bool> river = on_river(in, n);
    if (!river) return SpotCheck::Unknown;
    if (*river) return SpotCheck::River;
  }
  if (in.atlas) {
    const auto slope = core::try_atlas_slope(*in.atlas, n, in.wanted);
    if (!slope.ready) return SpotCheck::Unknown;
    if (slope.value > info->max_slope) return SpotCheck::Slope;
  }
  if (!info->ignore_trees) {
    const std::optional<bool> tree = tree_within(in, n, kTreeMargin + r);
    if (!tree) return SpotCheck::Unknown;
    if (*tree) return SpotCheck::Tree;
  }
  if (building_within(in, n, r)) return SpotCheck::Building;
  if (in.veins && vein_within(*in.veins, n, r + kVeinMargin)) return SpotCheck::Vein;
  return SpotCheck::Ok;
}

}  // namespace quarn::game::buildings
