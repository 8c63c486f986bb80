/*
 * Carries villagers' jobs forward whenever one of their wake-ups falls due. run_jobs_step takes
 * the due entries and spreads them over several threads with for_each_wakeup, each entry going
 * through advance_jobs. There the phase handling runs under the world lock and returns an Outcome,
 * and the planner it names is called after the lock is released. Unit updates are held back while
 * the threads run and sent together at the end. A unit's generation tells a current wake-up from
 * one that belongs to an earlier job.
 */
#include "quarn/server/jobs_step.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "quarn/core/log.hpp"
#include "quarn/core/saturate.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/felled_trees.hpp"
#include "quarn/server/job_hand_offs.hpp"
#include "quarn/server/job_planners.hpp"
#include "quarn/server/settlement_counters.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/vein_mining.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;
using protocol::UnitActivity;
using protocol::UnitOrder;

constexpr double kYear = 31104000.0;  // 360 days

auto logger() { return core::log("quarn_server::jobs"); }

// What the unit does once the world lock is released.
enum class Next { Nothing, PlanWork, PlanUnload, PlanSupply, PlanSiteTrip, ReassignBuilders };

// Passes the decision out of the locked block in advance_jobs, so that the follow-up can run
// without the lock.
struct Outcome {
  Next next = Next::Nothing;
  std::uint64_t site = 0;  // the site just finished (ReassignBuilders)
};

// Hands the unit to a planner: the job shows that planner's phase first, so a
// second wake-up of the same generation plans instead of repeating the handling.
Outcome hand_to(UnitJob& job, Next next) {
  switch (next) {
    case Next::PlanWork: job.phase = JobPhase::PlanWork; break;
    case Next::PlanUnload: job.phase = JobPhase::PlanUnload; break;
    case Next::PlanSupply: job.phase = JobPhase::PlanSupply; break;
    case Next::PlanSiteTrip: job.phase = JobPhase::PlanSiteTrip; break;
    default: break;
  }
  return {next};
}

bool wall_piece(BuildingKind k) { return k == BuildingKind::WallSegment || k == BuildingKind::WatchTower; }

// The villager has arrived at its place of work. Checks that the target is still usable, then
// starts the timed work phase. A chopper whose tree is gone plans again, while an exhausted vein
// or a missing or unfinished building stops the unit without a new plan.
Outcome to_work_target(WorldState& w, std::uint64_t unit, UnitJob& job, double now) {
  const auto work_ptr = protocol::balance::current_balance();
  const auto& work = work_ptr->work;
  const auto& order = job.order.value;
  if (std::holds_alternative<UnitOrder::Chop>(order)) {
    // A tree felled meanwhile, or held by another villager, sends the unit to
    // plan again; a claim on it would only keep the tree from the others.
    if (!job.claim || !tree_standing(w, *job.claim, now) || !tree_free_for(w, *job.claim, unit)) {
      release_unit_claim(w, unit);
      job.claim.reset();
      return hand_to(job, Next::PlanWork);
    }
    w.claims.insert_or_assign(*job.claim, unit);
    set_job_phase(w, unit, JobPhase::AtWork, UnitActivity::Chopping, now + work.chop_secs);
  } else if (const auto* mine = std::get_if<UnitOrder::Mine>(&order)) {
    if (vein_remaining_amount(w, mine->vein) == 0) {
      stop_unit_activity(w, unit);
      return {};
    }
    // The kind of vein chooses both the activity shown and the duration, so the two have to change
    // together.
    const bool clay = w.veins.at(mine->vein).kind == core::VeinKind::Clay;
    set_job_phase(w, unit, JobPhase::AtWork, clay ? UnitActivity::Digging : UnitActivity::Mining,
                  now + (clay ? work.dig_secs : work.mine_secs));
  } else if (const auto* at = std::get_if<UnitOrder::Work>(&order)) {
    const auto b = w.buildings.find(at->building);
    if (b == w.buildings.end() || !b->second.complete) {
      stop_unit_activity(w, unit);
      return {};
    }
    const double secs = protocol::balance::building_produce_secs(b->second.kind);
    if (protocol::balance::building_has_inputs(b->second.kind)) {
      const auto u = w.units.find(unit);
      // A building that needs inputs cannot start with an empty-handed worker, so the unit goes
      // back to planning instead of working for nothing.
      if (u == w.units.end() || u->second.carried.empty()) return hand_to(job, Next::PlanWork);
      u->second.carried.clear();  // the inputs go into the work
    }
    set_job_phase(w, unit, JobPhase::AtWork, UnitActivity::Working, now + secs);
  }
  return {};
}

// The work time is over: takes the yield out of the world and puts it in the villager's hands.
// Each kind of order has its own source, and a successful one leads to planning the unloading.
Outcome collect(WorldState& w, std::uint64_t unit, UnitJob& job, double now) {
  const auto work_ptr = protocol::balance::current_balance();
  const auto& work = work_ptr->work;
  const auto& order = job.order.value;
  protocol::Stock yield;
  if (std::holds_alternative<UnitOrder::Chop>(order)) {
    // Wood only from the claimed tree, felled here once: a tree someone else
    // felled meanwhile (or a second wake-up) yields nothing.
    const auto tree = job.claim;
    // Tested before the claim is released, since the answer depends on who holds the tree. The
    // copy in tree outlives the reset of job.claim.
    const bool ours = tree && tree_standing(w, *tree, now) && tree_free_for(w, *tree, unit);
    release_unit_claim(w, unit);
    job.claim.reset();
    if (!ours) return hand_to(job, Next::PlanWork);
    fell_tree(w, *tree, now);
    send_felled_trees(w, {*tree});
    yield.push_back({Resource::Wood, work.wood_per_tree});
  } else if (const auto* mine = std::get_if<UnitOrder::Mine>(&order)) {
    const std::uint32_t left = vein_remaining_amount(w, mine->vein);
    if (left == 0) {
      stop_unit_activity(w, unit);
      return {};
    }
    // The last load may be smaller than usual: with 3 left and a carry amount of 10, 3 are taken.
    const std::uint32_t amount = std::min(left, work.carry_amount);
    const MineResult r = mine_vein(w, mine->vein, amount);
    if (r.state != MineState::UnknownVein) send_vein_update(w, mine->vein, r.state == MineState::OreLeft, r.remaining);
    // Looked up again after mining because the vein may no longer be in the table; its load then
    // counts as stone.
    const auto v = w.veins.find(mine->vein);
    yield.push_back({v == w.veins.end() ? Resource::Stone : vein_resource(v->second.kind), amount});
  } else if (const auto* at = std::get_if<UnitOrder::Work>(&order)) {
    const auto b = w.buildings.find(at->building);
    if (b == w.buildings.end()) {
      stop_unit_activity(w, unit);
      return {};
    }
    // Reduces the game time to a moment within the year. A remainder of 172800 seconds is day 2,
    // and a negative time of -86400 becomes day 359, so the climate lookup gets a day from 0 up to
    // 360.
    double t = std::fmod(now, kYear);
    if (t < 0.0) t += kYear;
    const float factor = protocol::producer_climate_yield(b->second, t / 86400.0, 360.0);
    for (const auto& out : protocol::balance::building_outputs(b->second)) {
      // Halves round away from zero: 5 at a factor of 0.5 is 2.5 and gives 3. An output of 1 at
      // 0.4 rounds to 0 and is left out of the yield.
      const float n = std::round(static_cast<float>(out.amount) * factor);
      const auto amount = core::saturating_cast<std::uint32_t>(n);
      if (amount != 0) yield.push_back({out.resource, amount});
    }
    // The season allowed no output, so the unit stops here rather than walking to a warehouse with
    // nothing.
    if (yield.empty()) {
      stop_unit_activity(w, unit);
      return {};
    }
  } else {
    return {};
  }
  if (const auto u = w.units.find(unit); u != w.units.end()) u->second.carried = std::move(yield);
  return hand_to(job, Next::PlanUnload);
}

// Puts the carried goods into the warehouse, notes the delivery for the settlement, and clears the
// trip's data before the next round of work. The villager ends up empty-handed even if the
// warehouse is gone or full.
Outcome store_goods(WorldState& w, std::uint64_t unit, UnitJob& job, double now) {
  const auto u = w.units.find(unit);
  const protocol::Stock goods = u == w.units.end() ? protocol::Stock{} : u->second.carried;
  if (job.warehouse) {
    if (const auto b = w.buildings.find(*job.warehouse); b != w.buildings.end()) {
      const auto balance_ptr = protocol::balance::current_balance();
      const auto& balance = *balance_ptr;
      for (const auto& item : goods) {
        // Measured again for each item, because the one before may have used the space. With room
        // for 5, a load of 8 stores 5 and the other 3 are lost.
        const std::uint32_t room = free_room(b->second, balance);
        const std::uint32_t put = std::min(room, item.amount);
        if (put > 0) protocol::balance::stock_add(b->second.contents, item.resource, put);
        if (room < item.amount) {
          logger()->debug("magazzino BuildingId({}) pieno: {} di {} {} persi", b->first, item.amount - put,
                          item.amount, protocol::display_name(item.resource));
        }
      }
      mark_building_for_saving(w, b->first);
      send_building_update_in_view(w, b->second);
    }
  }
  // A started_at of 0 means that no start was recorded. Together with the second test this keeps
  // the elapsed time positive for the rate.
  if (const auto home = w.unit_homes.find(unit);
      home != w.unit_homes.end() && job.started_at > 0.0 && now > job.started_at && !goods.empty()) {
    if (const auto s = w.settlements.find(home->second); s != w.settlements.end()) {
      for (const auto& item : goods) record_delivery_rate(s->second, item.resource, item.amount, now - job.started_at);
    }
  }
  job.warehouse.reset();
  job.started_at = 0.0;
  if (u != w.units.end()) u->second.carried.clear();
  return hand_to(job, Next::PlanWork);
}

// Loads goods at the supply building, either inputs for a workshop or materials for a building
// site. Missing job data ends the step with nothing scheduled, while having nothing to take sends
// the unit back to plan its supply.
Outcome fetch(WorldState& w, std::uint64_t unit, UnitJob& job) {
  if (!job.supply || job.wanted == kNoResource || !job.site) return {};
  const auto wanted = protocol::resource_from_index(job.wanted);
  const auto supply = w.buildings.find(*job.supply);
  if (!wanted) return {};
  const bool works = std::holds_alternative<UnitOrder::Work>(job.order.value);
  std::uint32_t need = 0;
  if (const auto site = w.buildings.find(*job.site); site != w.buildings.end()) {
    // A worker needs what the building's recipe asks for, a builder what the site still lacks. If
    // the site is gone, the need stays 0.
    need = works ? stock_amount(*protocol::balance::building_inputs(site->second.kind), *wanted)
                 : stock_amount(site->second.owed, *wanted);
  }
  const std::uint32_t available = supply == w.buildings.end() ? 0 : stock_amount(supply->second.contents, *wanted);
  // The smallest of the three limits wins: a need of 10, a carry limit of 4 and a stock of 3 give
  // 3.
  const std::uint32_t take =
      std::min({need, protocol::balance::current_balance()->work.build_carry, available});
  // This also covers a supply building that no longer exists: its stock counts as 0, so the
  // iterator used below is valid.
  if (take == 0) return hand_to(job, Next::PlanSupply);
  protocol::balance::stock_take(supply->second.contents, *wanted, take);
  mark_building_for_saving(w, supply->first);
  send_building_update_in_view(w, supply->second);
  if (const auto u = w.units.find(unit); u != w.units.end()) u->second.carried = {{*wanted, take}};
  // Inputs go to the worker's building, materials to the site.
  return hand_to(job, works ? Next::PlanWork : Next::PlanSiteTrip);
}

// Uses up the builder's load on the site. With 10 wood owed, a load of 6 leaves 4 and the builder
// plans another supply trip; the load that brings the total to 0 completes the building.
Outcome construct(WorldState& w, std::uint64_t unit, UnitJob& job) {
  if (!job.site) return hand_to(job, Next::PlanSupply);
  const auto u = w.units.find(unit);
  const protocol::Stock goods = u == w.units.end() ? protocol::Stock{} : u->second.carried;
  bool finished = false;
  // A site that is gone or was completed by another builder takes nothing. The builder still drops
  // its load and plans again, without setting off a second reassignment.
  if (const auto site = w.buildings.find(*job.site); site != w.buildings.end() && !site->second.complete) {
    auto& b = site->second;
    for (const auto& item : goods) protocol::balance::stock_take(b.owed, item.resource, item.amount);
    if (stock_total(b.owed) == 0) {
      b.complete = true;
      finished = true;
    }
    mark_building_for_saving(w, site->first);
    send_building_update_in_view(w, b);
    // Has to follow the change of b.complete, as the housing is worked out again because of the
    // building just completed.
    if (finished) refresh_settlement_housing(w, b.owner, server::unit(b.at));
  }
  if (u != w.units.end()) u->second.carried.clear();
  if (!finished) return hand_to(job, Next::PlanSupply);
  // Only the builder who brought the last load returns this, and it stands for everyone working on
  // the site.
  return {Next::ReassignBuilders, *job.site};
}

// Every builder of a finished site moves to its owner's nearest unfinished
// site within reach, wall pieces first, or stops.
void reassign_builders(WorldState& w, std::uint64_t site) {
  const double now = w.game_time;
  const double reach = protocol::balance::current_balance()->work.next_site_search_gu;
  // The ids are collected first because the loop below erases and replaces entries of unit_jobs,
  // which must not happen while iterating over it.
  std::vector<std::uint64_t> builders;
  for (const auto& [id, job] : w.unit_jobs) {
    if (job.site == site) builders.push_back(id);
  }
  for (const std::uint64_t id : builders) {
    const auto u = w.units.find(id);
    // A missing unit and an owner without buildings both lead to the end iterator, so the check
    // below handles the two together. Past it, u is known to be valid.
    const auto owned = u == w.units.end() ? w.buildings_by_owner.end() : w.buildings_by_owner.find(u->second.owner);
    if (owned == w.buildings_by_owner.end()) {
      end_unit_job(w, id);
      continue;
    }
    const Vec3d p = unit_position_now(u->second, now);
    std::optional<std::uint64_t> chosen;
    bool chosen_wall = false;
    double chosen_distance = 0.0;
    for (const std::uint64_t b : owned->second) {
      const auto it = w.buildings.find(b);
      if (it == w.buildings.end() || it->second.complete) continue;
      const double d = surface_distance(it->second.at, p);
      // Written as a negation so that a NaN distance is rejected too.
      if (!(d <= reach)) continue;
      const bool wall = wall_piece(it->second.kind);
      // A wall piece beats any other building whatever the distance: a wall at 40 wins over a
      // house at 10. Between two of the same sort the nearer one wins.
      if (!chosen || (wall && !chosen_wall) || (wall == chosen_wall && d < chosen_distance)) {
        chosen = b;
        chosen_wall = wall;
        chosen_distance = d;
      }
    }
    if (!chosen) {
      end_unit_job(w, id);
      continue;
    }
    release_unit_claim(w, id);
    // Raised before the new wake-up is scheduled, so that entries still queued for the old job no
    // longer match the unit's generation.
    bump_unit_generation(w, id);
    UnitJob job;
    job.order = UnitOrder::Build{*chosen};
    job.site = chosen;
    job.phase = JobPhase::PlanSupply;
    auto& record = u->second;
    // Goods already in hand save a trip: if the new site owes the first of them, the builder goes
    // straight there. Otherwise it starts by planning a supply.
    if (!record.carried.empty()) {
      const Resource first = record.carried.front().resource;
      if (stock_amount(w.buildings.at(*chosen).owed, first) != 0) {
        job.wanted = static_cast<std::uint8_t>(first);
        job.phase = JobPhase::PlanSiteTrip;
      }
    }
    // Read before the job is moved into the table, where the local copy gives up its contents.
    const bool idle = job.phase == JobPhase::PlanSupply;
    w.unit_jobs.insert_or_assign(id, std::move(job));
    record.task = UnitOrder::Build{*chosen};
    if (idle) record.activity = UnitActivity::Idle;
    send_unit_update_in_view(w, record);
    schedule_unit_wakeup(w, id, now);
  }
}

// The handling of the phase the job stands in. World lock held.
Outcome run_phase(WorldState& w, std::uint64_t unit, UnitJob& job) {
  const double now = w.game_time;
  const auto work_ptr = protocol::balance::current_balance();
  const auto& work = work_ptr->work;
  switch (job.phase) {
    case JobPhase::ToWorkTarget: return to_work_target(w, unit, job, now);
    case JobPhase::AtWork:
      set_job_phase(w, unit, JobPhase::Collecting, UnitActivity::Gathering, now + work.gather_secs);
      return {};
    case JobPhase::Collecting: return collect(w, unit, job, now);
    case JobPhase::ToWarehouse:
      // If the warehouse vanished during the walk, the goods stay in hand and the unloading is
      // planned again.
      if (job.warehouse && w.buildings.contains(*job.warehouse)) {
        set_job_phase(w, unit, JobPhase::Storing, UnitActivity::Unloading, now + work.unload_secs);
        return {};
      }
      return hand_to(job, Next::PlanUnload);
    case JobPhase::Storing: return store_goods(w, unit, job, now);
    case JobPhase::PlanWork: return {Next::PlanWork};
    case JobPhase::PlanUnload: return {Next::PlanUnload};
    case JobPhase::ToSupply: {
      const auto wanted = protocol::resource_from_index(job.wanted);
      const auto supply = job.supply ? w.buildings.find(*job.supply) : w.buildings.end();
      // Checked on arrival so that no loading time is spent on a supply that others have emptied.
      if (wanted && supply != w.buildings.end() && stock_amount(supply->second.contents, *wanted) != 0) {
        set_job_phase(w, unit, JobPhase::Fetching, UnitActivity::Gathering, now + work.build_load_secs);
        return {};
      }
      return hand_to(job, Next::PlanSupply);
    }
    case JobPhase::Fetching: return fetch(w, unit, job);
    case JobPhase::ToSite: {
      const auto site = job.site ? w.buildings.find(*job.site) : w.buildings.end();
      if (site != w.buildings.end() && !site->second.complete && stock_total(site->second.owed) != 0) {
        set_job_phase(w, unit, JobPhase::Constructing, UnitActivity::Working, now + work.build_work_secs);
      } else {
        // Nothing is left to build here, so the job ends, which also clears whatever the builder
        // was carrying.
        end_unit_job(w, unit);
      }
      return {};
    }
    case JobPhase::Constructing: return construct(w, unit, job);
    case JobPhase::PlanSupply: return {Next::PlanSupply};
    case JobPhase::PlanSiteTrip: return {Next::PlanSiteTrip};
  }
  return {};
}

// Gives the planner for a planning phase and nothing for the phases that run_phase has to handle.
std::optional<Next> planner_of(JobPhase phase) {
  switch (phase) {
    case JobPhase::PlanWork: return Next::PlanWork;
    case JobPhase::PlanUnload: return Next::PlanUnload;
    case JobPhase::PlanSupply: return Next::PlanSupply;
    case JobPhase::PlanSiteTrip: return Next::PlanSiteTrip;
    default: return std::nullopt;
  }
}

}  // namespace

// Runs one wake-up in two parts: the decision under the world lock, then the planner without it. A
// unit whose job has ended in the meantime is skipped.
void advance_jobs(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t unit, std::uint64_t generation) {
  Outcome outcome;
  {
    WorldGuard w(*world);
    const auto job = w->unit_jobs.find(unit);
    if (job == w->unit_jobs.end()) return;
    // A planning phase skips the generation check made for the other phases; the planner receives
    // the generation along with the unit.
    if (const auto planner = planner_of(job->second.phase)) {
      outcome.next = *planner;
    } else {
      if (unit_generation(*w, unit) != generation) return;
      outcome = run_phase(*w, unit, job->second);
    }
  }
  switch (outcome.next) {
    case Next::Nothing: return;
    case Next::PlanWork: plan_work(world, nav, unit, generation); return;
    case Next::PlanUnload: plan_unload(world, nav, unit, generation); return;
    case Next::PlanSupply: plan_supply(world, nav, unit, generation); return;
    case Next::PlanSiteTrip: plan_site_trip(world, nav, unit, generation); return;
    case Next::ReassignBuilders: {
      // The lock was free for a moment, so the world may have changed since construct returned.
      // reassign_builders therefore takes just the site id and looks up everything else itself.
      WorldGuard w(*world);
      reassign_builders(*w, outcome.site);
      return;
    }
  }
}

// The fewest of three limits, but at least one thread. An unknown processor count, reported as 0,
// counts as 2, and fewer items than kWakeupsPerThread divide to 0 and are raised to 1.
unsigned jobs_step_threads(std::size_t items, unsigned processors) {
  const unsigned cpus = processors == 0 ? 2 : processors;
  const std::size_t wanted = std::min<std::size_t>({items / kWakeupsPerThread, cpus, kMaxJobThreads});
  return static_cast<unsigned>(std::max<std::size_t>(wanted, 1));
}

void run_jobs_step(const WorldHandle& world, const nav::NavContext& nav) {
  std::vector<WakeEntry> items;
  {
    WorldGuard w(*world);
    const double now = w->game_time;
    // The tables the planners add to, given room for every unit before the
    // workers start: one of them rehashing thousands of entries while it
    // holds the lock keeps every other worker waiting.
    const std::size_t units = w->units.size();
    auto room_for_every_unit = [units](auto& table) {
      // Bucket count times load factor is how many entries fit before a rehash, so tables that are
      // large enough already are left alone.
      if (static_cast<double>(table.bucket_count()) * table.max_load_factor() < static_cast<double>(units))
        table.reserve(units);
    };
    room_for_every_unit(w->path_goals);
    room_for_every_unit(w->path_cells);
    room_for_every_unit(w->claims);
    items = pop_due_wakeups(*w, now, kMaxWakeupsPerStep);
  }
  if (items.empty()) return;
  // The units every thread changed, sent together at the end (world lock held).
  std::vector<std::uint64_t> changed;
  // The workers take the lock within the tick's turn, as the tick's own thread.
  const ShareHooks hold{[&] {
                          const SharedWorld::Member ours(*world);
                          hold_unit_updates(*WorldGuard(*world));
                        },
                        [&] {
                          const SharedWorld::Member ours(*world);
                          WorldGuard w(*world);
                          const auto ids = stop_holding_unit_updates(*w);
                          // All workers append to the same vector. The world lock held here is
                          // what keeps them from doing so at the same moment.
                          changed.insert(changed.end(), ids.begin(), ids.end());
                        }};
  bool short_of_threads = false;
  try {
    short_of_threads =
        !for_each_wakeup(items, jobs_step_threads(items.size(), std::thread::hardware_concurrency()),
                         [&](const WakeEntry& e) {
                           const SharedWorld::Member ours(*world);
                           advance_jobs(world, nav, e.unit, e.generation);
                         },
                         hold);
  } catch (...) {
    // What the step did before failing still reaches the clients (a poisoned world sends nothing).
    try {
      // The guard is taken inside the inner try so that a failure to lock or send cannot replace
      // the original exception, which is thrown on below.
      send_units_as_they_stand(*WorldGuard(*world), std::move(changed));
    } catch (const std::exception&) {
    }
    throw;
  }
  std::vector<std::uint64_t> ran(items.size());
  std::transform(items.begin(), items.end(), ran.begin(), [](const WakeEntry& e) { return e.unit; });
  {
    WorldGuard w(*world);
    send_units_as_they_stand(*w, std::move(changed));
    // Each unit that was woken is marked, whether or not its step changed anything.
    mark_units_for_saving(*w, ran);
    w->overlays_dirty = true;
  }
  // Thrown only now because the threads that did start have handled all the items, and their
  // changes have been sent and marked for saving.
  if (short_of_threads) throw FatalError("passo dei lavori: impossibile avviare i thread di lavoro");
}

// Runs body once for each item on up to the given number of threads, the caller's included, and
// returns false if some threads could not be started. After a failure no new items are begun, and
// the first exception is thrown again in the caller.
bool for_each_wakeup(const std::vector<WakeEntry>& items, unsigned threads,
                     const std::function<void(const WakeEntry&)>& body, const ShareHooks& hooks) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  // An exception leaving a thread's function would terminate the process, so it is caught here and
  // kept. Later ones are dropped in favour of the first.
  auto guarded = [&](const auto& fn) {
    try {
      fn();
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      failed.store(true, std::memory_order_relaxed);
    }
  };
  auto work = [&] {
    // If begin fails, the loop ends at once because failed is set, yet end still runs for this
    // worker.
    if (hooks.begin) guarded(hooks.begin);
    while (!failed.load(std::memory_order_relaxed)) {
      // The atomic counter gives each index to exactly one thread. Threads that finish early take
      // more items, so slow ones do not hold up a fixed share.
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= items.size()) break;
      guarded([&] { body(items[i]); });
    }
    if (hooks.end) guarded(hooks.end);
  };
  std::vector<std::thread> workers;
  bool short_of_threads = false;
  // The calling thread is one of the workers.
  for (unsigned t = 1; t < threads; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      // Not fatal at this point: the threads already running, or the caller alone, still work
      // through the whole list.
      short_of_threads = true;
      break;
    }
  }
  work();
  // Joined before anything is thrown, since the workers use this function's locals and destroying
  // a running std::thread terminates the process. Joining also makes failure readable without its
  // mutex.
  for (auto& t : workers) t.join();
  if (failure) std::rethrow_exception(failure);
  return !short_of_threads;
}

}  // namespace quarn::server
