#pragma once
// The client's own copy of the world's ore veins: generated (or read from the
// disk cache) on the thread "quarn-veins" for the session's world seed, and
// handed to the frame once over a channel. A new seed or the end of a session
// empties the table and drops a result still on its way; a worker that ends
// without a list is logged and started again, at most kMaxVeinWorkers times.

#include <cstdint>

#include "gameplay/veins/veins_types.hpp"
#include "kit/stats/stats_types.hpp"
#include "shared/session.hpp"
#include "world/planet/planet_sources.hpp"
#include "quarn/engine/diagnostics.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::veins {

inline constexpr std::uint32_t kMaxVeinWorkers = 3;

struct VeinsDiag {
  plugins::stats::DomainPaths paths;
};

// The body of "quarn-veins": the list for `seed` from QUARN_ATLAS_DIR's atlas.
void vein_generation_worker(engine::Sender<std::vector<Vein>> tx, std::uint64_t seed);

// Starts a worker for the session's seed; on a new seed or without a session,
// forgets the old veins first.
void kick_generation(engine::Res<Session> session, engine::ResMut<VeinGen> gen, engine::ResMut<VeinRegistry> registry,
                     engine::Commands commands);

void poll_generation(engine::ResMut<VeinGen> gen, engine::ResMut<VeinRegistry> registry,
                     std::optional<engine::ResMut<plugins::planet::PlanetSources>> sources);

// Fills the registry from a delivered list; the ids that were refused (a
// repeated id keeps its first record).
std::size_t fill_registry(VeinRegistry& registry, std::vector<Vein> veins);

void measure_veins(engine::Res<VeinRegistry> registry, engine::Res<VeinsDiag> diag,
                   std::optional<engine::ResMut<engine::DiagnosticsStore>> store);

}  // namespace quarn::game::veins
