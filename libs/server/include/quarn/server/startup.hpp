#pragma once
// The start-up work beside the server's tasks: the navigation data, created
// empty and filled by the detached threads "nav-rivers", "quarn-veins-gen" and
// "nav-cache", and the readiness that loading clients are shown.

#include <array>
#include <filesystem>
#include <memory>

#include "quarn/protocol/server_msg.hpp"
#include "quarn/server/fatal.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// The navigation data over the atlas directory, with the "nav-rivers" thread
// started (a fatal error there is kept in `fatal`). A missing atlas is logged
// as an error; the server still runs, on a planet without terrain.
std::shared_ptr<nav::NavContext> setup_world(const std::shared_ptr<FatalLog>& fatal);

// After a save was loaded: every building's footprint blocked and indexed,
// and every unit with a task back at its job, woken at once.
void prepare_loaded_world(const WorldHandle& world, nav::NavContext& nav);

// Starts "quarn-veins-gen" and "nav-cache". A fatal error in either ends that
// thread only and is kept in `fatal`; the vein points are published in every
// case, so the navigation build never waits forever.
void start_background_threads(const WorldHandle& world, const std::shared_ptr<nav::NavContext>& nav,
                              const std::shared_ptr<FatalLog>& fatal);

// The four world-preparation stages: river barriers, ore veins, fine
// walkability, coarse grid and trees. Takes the world lock only to count the veins.
std::array<protocol::PrepStage, 4> load_status_stages(const WorldHandle& world, const nav::NavContext& nav);

}  // namespace quarn::server
