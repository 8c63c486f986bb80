/*
 * Loads or generates the ore veins, gives their directions to navigation and then publishes the
 * table to the world.
 */
#include "quarn/server/veins.hpp"

#include "quarn/core/log.hpp"

namespace quarn::server {

void build_vein_points(nav::NavContext& nav, const std::vector<core::Vein>& veins) {
  // Set once; a later call changes nothing.
  if (nav.vein_points.is_set()) return;
  std::vector<core::Vec3d> points;
  points.reserve(veins.size());
  for (const auto& v : veins) points.push_back(core::normalize_or_zero(v.position));
  nav.vein_points.set(nav::make_point_grid(std::move(points)));
}

void vein_thread(const std::filesystem::path& atlas_dir, nav::NavContext& nav, const WorldHandle& world,
                 std::uint64_t seed) {
  core::WorldVeins generated = core::load_or_generate_veins(seed, atlas_dir);
  build_vein_points(nav, generated.veins);
  IdMap<core::Vein> table;
  table.reserve(generated.veins.size());
  for (const auto& v : generated.veins) table.insert_or_assign(v.id, v);
  {
    // The lock covers only the swap: the table is filled before it, and the old contents die with
    // `table` after the guard is gone.
    WorldGuard w(*world);
    w->veins.swap(table);
  }
  core::log("quarn_server")->info("vene generate: {}", generated.veins.size());
}

}  // namespace quarn::server
