/*
 * Produces the vein table for the session's seed on a background thread and brings it into
 * VeinRegistry. kick_generation starts a worker and poll_generation collects its list, with
 * VeinGen as their shared state. The channel is the only link to the thread, so the registry is
 * changed by the systems alone. A worker that ends without a list leads to another start until
 * kMaxVeinWorkers is reached.
 */
#include "gameplay/veins/vein_generation.hpp"

#include <cmath>
#include <system_error>
#include <unordered_set>

#include "gameplay/veins/vein_registry.hpp"
#include "world/planet/tree_placement.hpp"
#include "quarn/core/atlas.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/named_thread.hpp"
#include "quarn/engine/diagnostics.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::game::veins {

namespace {

auto logger() { return core::log("quarn_game::game::veins"); }

// The detached thread is not stopped. Clearing the attempts and given_up gives the next seed its
// full number of tries.
void forget_worker(VeinGen& gen) {
  gen.receiver.reset();  // a result still on its way is dropped with its channel
  gen.started = false;
  gen.attempts = 0;
  gen.given_up = false;
  gen.seed.reset();
}

}  // namespace

// Owning the sender matters: it is destroyed when the worker ends, which is how poll_generation
// notices a worker that sent nothing.
void vein_generation_worker(engine::Sender<std::vector<Vein>> tx, std::uint64_t seed) {
  core::WorldVeins veins = core::load_or_generate_veins(seed, core::atlas_dir_from_env());
  tx.send(std::move(veins.veins));
}

void kick_generation(engine::Res<Session> session, engine::ResMut<VeinGen> gen, engine::ResMut<VeinRegistry> registry,
                     engine::Commands commands) {
  const std::optional<std::uint64_t> seed =
      session->welcome ? std::optional<std::uint64_t>(session->welcome->seed) : std::nullopt;
  // A missing seed takes part in the comparison, so 11 to 12 and 11 to none both clear the old
  // world.
  if (seed != gen.read().seed) {
    // Another world (or none): what was made for the old seed must not stay.
    if (gen.read().seed || registry.read().seed || !registry.read().patches.empty()) {
      clear_registry(*registry, commands);
      forget_worker(*gen);
    }
    // Set after forget_worker, which resets this field; the other way round, the next update would
    // see a change again.
    gen->seed = seed;
  }
  // started stays true after a delivery, so a finished seed is not generated twice.
  if (!seed || gen.read().started || gen.read().given_up) return;
  auto [tx, rx] = engine::channel<std::vector<Vein>>();
  gen->receiver.emplace(std::move(rx));
  gen->started = true;
  // Counted before the thread starts, so a failed start uses up an attempt too.
  ++gen->attempts;
  try {
    core::spawn_named("quarn-veins", [tx = std::move(tx), s = *seed]() mutable {
      vein_generation_worker(std::move(tx), s);
    }).detach();
  } catch (const std::system_error& e) {
    // The sender went with the lambda: poll_generation sees the channel
    // disconnected and decides whether to try again.
    logger()->error("thread quarn-veins non avviato: {}", e.what());
  }
}

// Replaces the table and returns how many records were refused. Amounts already received in
// remaining and exhausted are left alone, and delivered is set even if no record was accepted.
std::size_t fill_registry(VeinRegistry& registry, std::vector<Vein> veins) {
  std::size_t refused = 0;
  registry.veins.clear();
  registry.cells.clear();
  registry.veins.reserve(veins.size());
  for (Vein& v : veins) {
    const double len = std::sqrt(v.position.x * v.position.x + v.position.y * v.position.y +
                                 v.position.z * v.position.z);
    // A NaN coordinate makes the length non-finite and is refused. A length of 1.0000005 passes
    // and is scaled to 1 below; 1.00001 does not.
    if (!valid_vein_id(v.id) || v.size < 2 || v.size > 12 || !std::isfinite(len) || std::abs(len - 1.0) > 1e-6 ||
        registry.veins.contains(v.id)) {
      ++refused;
      continue;
    }
    // Scaled before the cell key is computed, so the key and the stored position agree.
    v.position /= len;
    registry.cells[vein_cell_key(v.position)].push_back(v.id);
    registry.veins.emplace(v.id, v);
  }
  registry.delivered = true;
  return refused;
}

void poll_generation(engine::ResMut<VeinGen> gen, engine::ResMut<VeinRegistry> registry,
                     std::optional<engine::ResMut<plugins::planet::PlanetSources>> sources) {
  if (!gen.read().receiver) return;
  std::optional<std::vector<Vein>> list = gen.read().receiver->try_recv();
  if (!list) {
    // Still connected means the worker is busy: look again next update.
    if (!gen.read().receiver->disconnected()) return;
    gen->receiver.reset();
    // With a limit of 3, attempts 1 and 2 clear started so that kick_generation starts another
    // worker; the third sets given_up.
    if (gen.read().attempts < kMaxVeinWorkers) {
      logger()->warn("generazione delle vene terminata senza elenco (tentativo {} di {}): si riprova",
                     gen.read().attempts, kMaxVeinWorkers);
      gen->started = false;
    } else {
      logger()->error("generazione delle vene fallita {} volte: vene non disponibili", kMaxVeinWorkers);
      gen->given_up = true;
    }
    return;
  }
  gen->receiver.reset();
  const std::size_t n = list->size();
  logger()->info("vene generate (client): {}", n);
  const std::size_t refused = fill_registry(*registry, std::move(*list));
  if (refused != 0) logger()->warn("{} vene dell'elenco rifiutate (id, dimensione o posizione non validi)", refused);
  // This is still the worker's seed, since a change of seed drops the receiver.
  registry->seed = gen.read().seed;
  // The points come from the registry, not the list, so refused veins never reach the planet's
  // index.
  if (sources) {
    std::vector<core::Vec3d> points;
    points.reserve(registry.read().veins.size());
    for (const auto& [id, v] : registry.read().veins) points.push_back(v.position);
    (*sources)->set_veins(
        std::make_shared<const plugins::planet::VeinPointIndex>(plugins::planet::build_vein_point_index(points)));
  }
}

void measure_veins(engine::Res<VeinRegistry> registry, engine::Res<VeinsDiag> diag,
                   std::optional<engine::ResMut<engine::DiagnosticsStore>> store) {
  if (!store || (*store).read().empty()) return;
  const VeinRegistry& r = *registry;
  // An estimate from fixed bytes per entry: 1000 veins, 100 remaining, 10 exhausted and 50 patches
  // give 48000 + 1200 + 80 + 800 = 50080. The cells table is not counted.
  const double ram = 48.0 * double(r.veins.size()) + 12.0 * double(r.remaining.size()) +
                     8.0 * double(r.exhausted.size()) + 16.0 * double(r.patches.size());
  auto& s = *(*store);
  s.add(diag->paths.count, double(r.veins.size()));
  s.add(diag->paths.ram, ram);
  s.add(diag->paths.vram, 0.0);
}

}  // namespace quarn::game::veins
