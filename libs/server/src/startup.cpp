/*
 * Brings the server's navigation data and loaded world into use. setup_world makes the shared
 * NavContext and starts the river thread on it; the same context then goes to the vein and
 * nav-cache threads, and load_status_stages reads how far the work has got. The threads are
 * detached, so their bodies hold shared pointers to the context instead of references. A failure
 * in the river or vein thread publishes an empty result in its place.
 */
#include "quarn/server/startup.hpp"

#include <exception>
#include <system_error>

#include "quarn/core/atlas.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/named_thread.hpp"
#include "quarn/server/nav/coarse.hpp"
#include "quarn/server/nav/nav_build.hpp"
#include "quarn/server/nav/tree_placement.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/veins.hpp"

namespace quarn::server {
namespace {

auto logger() { return core::log("quarn_server"); }

// Starts a detached start-up thread. A throwing body is recorded as fatal and
// then `publish_anyway` runs, so that no other thread waits for it forever.
template <typename Body, typename Fallback>
void spawn_startup_thread(const char* name, std::shared_ptr<FatalLog> fatal, Body body, Fallback publish_anyway) {
  // The thread can outlive this call, so the callables are moved into it; `name` is kept as a bare
  // pointer and must stay valid as long as the thread, as a string literal does.
  core::spawn_named(name, [name, fatal = std::move(fatal), body = std::move(body),
                           publish_anyway = std::move(publish_anyway)]() mutable {
    try {
      body();
    } catch (const std::exception& e) {
      if (fatal) fatal->record(name, e.what());
      publish_anyway();
    }
  }).detach();
}

}  // namespace

std::shared_ptr<nav::NavContext> setup_world(const std::shared_ptr<FatalLog>& fatal) {
  const auto atlas_dir = core::atlas_dir_from_env();
  // With an error_code, a file system error reads as "not a directory" instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(atlas_dir, ec)) {
    logger()->error("atlante non trovato in {}: il pianeta non ha terreno (imposta QUARN_ATLAS_DIR)",
                    atlas_dir.string());
  }
  auto nav = nav::make_nav_context(atlas_dir);
  spawn_startup_thread(
      "nav-rivers", fatal,
      [nav] { nav::river_proximity_thread(nav->atlas_dir / "rivers.riv", nav->atlas_dir, nav); },
      [nav] { nav->river_near.set(nav::CellSet{}); });
  return nav;
}

void prepare_loaded_world(const WorldHandle& world, nav::NavContext& nav) {
  restore_building_footprints(world, nav);
  WorldGuard w(*world);
  resume_unit_jobs(*w, w->game_time);
}

void start_background_threads(const WorldHandle& world, const std::shared_ptr<nav::NavContext>& nav,
                              const std::shared_ptr<FatalLog>& fatal) {
  // The temporary guard is gone at the end of this statement, so the threads are started without
  // the world lock.
  const std::uint64_t seed = WorldGuard(*world)->config.world_seed;
  spawn_startup_thread(
      "quarn-veins-gen", fatal, [nav, world, seed] { vein_thread(nav->atlas_dir, *nav, world, seed); },
      [nav] { build_vein_points(*nav, {}); });
  spawn_startup_thread(
      "nav-cache", fatal, [nav, seed] { nav::nav_build_thread(nav, seed); }, [] {});
}

std::array<protocol::PrepStage, 4> load_status_stages(const WorldHandle& world, const nav::NavContext& nav) {
  const std::uint64_t veins = WorldGuard(*world)->veins.size();
  std::array<protocol::PrepStage, 4> s{};
  // get() is null until the river set is published; until then the stage keeps its default.
  if (const nav::CellSet* near = nav.river_near.get()) s[0] = {true, near->size(), 0};
  s[1] = {nav.vein_points.is_set(), veins, 0};
  const bool fine = nav::nav_fine_ready(nav);
  // Once fine navigation is ready the count reads 6, whatever the face counter holds.
  s[2] = {fine, fine ? std::uint64_t{6} : nav.fine_faces_done.load(), 6};
  s[3] = {nav::nav_coarse_ready(nav) && nav::tree_index_ready(nav), nav.coarse_walkable.load(), 0};
  return s;
}

}  // namespace quarn::server
