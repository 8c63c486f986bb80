#include "quarn/server/unit_orders.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/server/world_queries.hpp"

namespace quarn::server {
namespace {

using protocol::UnitOrder;

// Half a coarse cell at a face centre.
constexpr double kCoarseHalfCell = 0.0015339807878856412;

// A fresh job for an order: Build waits for supplies, every other order plans its work.
UnitJob job_for(const UnitOrder& order) {
  UnitJob job;
  job.order = order;
  job.phase = std::holds_alternative<UnitOrder::Build>(order.value) ? JobPhase::PlanSupply : JobPhase::PlanWork;
  if (const auto* chop = std::get_if<UnitOrder::Chop>(&order.value)) job.source = chop->tree;
  if (const auto* b = std::get_if<UnitOrder::Build>(&order.value)) job.site = b->target;
  if (const auto* w = std::get_if<UnitOrder::Work>(&order.value)) job.site = w->building;
  return job;
}

}  // namespace

namespace {

// Worker slots of one building while a list of units is ordered to it: who
// holds each slot, found once for the whole list.
class SlotBook {
 public:
  SlotBook(const WorldState& world, const PlayerId& owner, std::uint64_t building, std::uint32_t slots)
      : slots_(std::min<std::uint32_t>(slots, 256)) {
    // A building's workers are its owner's units.
    const auto owned = world.units_by_owner.find(owner);
    if (owned == world.units_by_owner.end()) return;
    for (const std::uint64_t id : owned->second) {
      const auto u = world.units.find(id);
      if (u == world.units.end() || !u->second.task) continue;
      const auto* w = std::get_if<UnitOrder::Work>(&u->second.task->value);
      if (w && w->building == building) take(id, w->slot);
    }
  }
  // The lowest slot no other unit holds, now held by `unit`.
  std::optional<std::uint8_t> assign(std::uint64_t unit) {
    if (const auto old = held_.find(unit); old != held_.end()) {
      --count_[old->second];
      held_.erase(old);
    }
    for (std::uint32_t v = 0; v < slots_; ++v) {
      if (count_[v] != 0) continue;
      take(unit, static_cast<std::uint8_t>(v));
      return static_cast<std::uint8_t>(v);
    }
    return std::nullopt;
  }

 private:
  void take(std::uint64_t unit, std::uint8_t slot) {
    ++count_[slot];
    held_[unit] = slot;
  }
  std::uint32_t slots_;
  std::array<std::uint32_t, 256> count_{};
  IdMap<std::uint8_t> held_;
};

// The order given: a fresh job, wake-ups made stale, goods dropped, woken at `now`.
protocol::UnitRecord& apply_order(WorldState& world, protocol::UnitRecord& record, UnitOrder order, double now) {
  release_unit_claim(world, record.id);
  bump_unit_generation(world, record.id);
  world.unit_jobs.insert_or_assign(record.id, job_for(order));
  record.task = std::move(order);
  record.carried.clear();
  record.activity = protocol::UnitActivity::Idle;
  schedule_unit_wakeup(world, record.id, now);
  return record;
}

}  // namespace

std::vector<protocol::UnitRecord> order_units(WorldState& world, std::span<const std::uint64_t> units,
                                              const PlayerId& sender, const UnitOrder& order, double now) {
  std::vector<protocol::UnitRecord> out;
  std::optional<SlotBook> book;
  if (const auto* work = std::get_if<UnitOrder::Work>(&order.value)) {
    const auto b = world.buildings.find(work->building);
    if (b == world.buildings.end() || b->second.owner != sender || !b->second.complete) return out;
    book.emplace(world, sender, work->building, protocol::balance::building_worker_slots(b->second.kind));
  }
  for (const std::uint64_t unit : units) {
    const auto it = world.units.find(unit);
    if (it == world.units.end() || it->second.owner != sender || it->second.kind != protocol::UnitKind::Villager)
      continue;
    UnitOrder given = order;
    if (book) {
      const auto slot = book->assign(unit);
      if (!slot) continue;
      std::get<UnitOrder::Work>(given.value).slot = *slot;
    }
    out.push_back(apply_order(world, it->second, std::move(given), now));
  }
  return out;
}

std::optional<protocol::UnitRecord> order_unit(WorldState& world, std::uint64_t unit, const PlayerId& sender,
                                               UnitOrder order, double now) {
  auto ordered = order_units(world, std::span<const std::uint64_t>(&unit, 1), sender, order, now);
  if (ordered.empty()) return std::nullopt;
  return std::move(ordered.front());
}

std::optional<protocol::UnitRecord> stop_unit(WorldState& world, std::uint64_t unit, const PlayerId& sender) {
  const auto it = world.units.find(unit);
  if (it == world.units.end() || it->second.owner != sender) return std::nullopt;
  release_unit_claim(world, unit);
  bump_unit_generation(world, unit);
  world.unit_jobs.erase(unit);
  auto& record = it->second;
  record.task.reset();
  record.carried.clear();
  record.activity = protocol::UnitActivity::Idle;
  return record;
}

void resume_unit_jobs(WorldState& world, double now) {
  struct Resumed {
    std::uint64_t id;
    UnitOrder order;
    bool carrying;
  };
  std::vector<Resumed> resumed;
  for (const auto& [id, u] : world.units) {
    // A job the save restored stays as it was.
    if (u.task && !world.unit_jobs.contains(id)) resumed.push_back({id, *u.task, !u.carried.empty()});
  }
  for (auto& r : resumed) {
    UnitJob job = job_for(r.order);
    const std::uint8_t base = job.phase == JobPhase::PlanSupply ? 11 : 5;
    job.phase = static_cast<JobPhase>(base + (r.carrying ? 1 : 0));
    world.unit_jobs.insert_or_assign(r.id, std::move(job));
    schedule_unit_wakeup(world, r.id, now);
  }
}

void bump_unit_generation(WorldState& world, std::uint64_t unit) { ++world.wake_generations[unit]; }

std::uint64_t unit_generation(const WorldState& world, std::uint64_t unit) {
  const auto it = world.wake_generations.find(unit);
  return it == world.wake_generations.end() ? 0 : it->second;
}

void schedule_unit_wakeup(WorldState& world, std::uint64_t unit, double time) {
  const std::uint64_t seq = ++world.wake_sequence;
  world.wake_queue.push({time, seq, unit, unit_generation(world, unit)});
}

std::optional<WakeEntry> pop_due_wakeup(WorldState& world, double now) {
  const auto e = pop_due_wakeups(world, now, 1);
  if (e.empty()) return std::nullopt;
  return e.front();
}

std::vector<WakeEntry> pop_due_wakeups(WorldState& world, double now, std::size_t max) {
  std::vector<WakeEntry> out;
  // In rounds: as many due entries as are still wanted come off the heap, then
  // the stale ones among them are dropped. Popping does not change which
  // entries are current, so this keeps what one entry at a time would; the
  // checks of a round, a look-up each in two tables of every unit, run one
  // after another and their cache misses overlap.
  std::vector<char> current;
  while (out.size() < max) {
    const std::size_t first = out.size();
    while (out.size() < max) {
      const WakeEntry* top = world.wake_queue.top();
      if (top == nullptr || !(top->time <= now)) break;
      out.push_back(world.wake_queue.pop());
    }
    if (out.size() == first) break;
    current.assign(out.size() - first, 0);
    for (std::size_t k = first; k < out.size(); ++k)
      current[k - first] = out[k].generation == unit_generation(world, out[k].unit);
    for (std::size_t k = first; k < out.size(); ++k)
      current[k - first] = current[k - first] && world.unit_jobs.contains(out[k].unit);
    std::size_t kept = first;
    for (std::size_t k = first; k < out.size(); ++k) {
      if (current[k - first]) out[kept++] = out[k];
    }
    out.resize(kept);
  }
  return out;
}

void release_unit_claim(WorldState& world, std::uint64_t unit) {
  const auto job = world.unit_jobs.find(unit);
  if (job == world.unit_jobs.end() || !job->second.claim) return;
  const auto claim = world.claims.find(*job->second.claim);
  if (claim != world.claims.end() && claim->second == unit) world.claims.erase(claim);
}

std::vector<std::uint64_t> cells_along_path(std::span<const Vec3d> points) {
  std::vector<std::uint64_t> cells;
  if (points.size() < 2) return cells;
  for (std::size_t k = 1; k < points.size(); ++k) {
    const Vec3d a = unit(points[k - 1]), b = unit(points[k]);
    const double theta = core::angle_between(a, b);
    const double steps = std::ceil(theta / kCoarseHalfCell);
    // A non-finite point gives one sample per end; a leg never takes more than a face's worth.
    const long n = steps >= 1.0 ? static_cast<long>(std::min(steps, 4096.0)) : 1;
    for (long s = 0; s <= n; ++s) {
      const double t = static_cast<double>(s) / static_cast<double>(n);
      const std::uint64_t c = coarse_cell(unit((1.0 - t) * a + t * b));
      if (cells.empty() || cells.back() != c) cells.push_back(c);
    }
  }
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  return cells;
}

namespace {

// The unit off one cell's set; an emptied set goes.
void leave_path_cell(WorldState& world, std::uint64_t cell, std::uint64_t unit) {
  const auto set = world.cell_paths.find(cell);
  if (set == world.cell_paths.end()) return;
  set->second.erase(unit);
  if (set->second.empty()) world.cell_paths.erase(set);
}

}  // namespace

void record_unit_path(WorldState& world, std::uint64_t unit, const Vec3d& goal, std::vector<std::uint64_t> cells) {
  // cells_along_path gives them ascending, each once: sorted here (under the
  // world lock) only when they are not.
  if (std::adjacent_find(cells.begin(), cells.end(), std::greater_equal<>()) != cells.end()) {
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  }
  world.path_goals.insert_or_assign(unit, goal);
  // Both lists ascending: only the cells that one path crosses and the other
  // does not change their sets (a walk back crosses the cells of the walk there).
  std::vector<std::uint64_t>& old = world.path_cells[unit];
  std::size_t i = 0, j = 0;
  while (i < old.size() || j < cells.size()) {
    if (j == cells.size() || (i < old.size() && old[i] < cells[j])) {
      leave_path_cell(world, old[i++], unit);
    } else if (i == old.size() || cells[j] < old[i]) {
      world.cell_paths[cells[j]].insert(unit);
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  old = std::move(cells);
}

void forget_unit_path_cells(WorldState& world, std::uint64_t unit) {
  const auto it = world.path_cells.find(unit);
  if (it == world.path_cells.end()) return;
  for (const std::uint64_t c : it->second) leave_path_cell(world, c, unit);
  world.path_cells.erase(it);
}

double path_length(std::span<const Vec3d> points) {
  double sum = 0.0;
  for (std::size_t k = 1; k < points.size(); ++k) sum += core::angle_between(unit(points[k - 1]), unit(points[k]));
  return sum * kPlanet;
}

void mark_unit_for_saving(WorldState& world, std::uint64_t unit) { mark_units_for_saving(world, {&unit, 1}); }

void mark_units_for_saving(WorldState& world, std::span<const std::uint64_t> units) {
  // Every home is looked up before any is marked: the look-ups, one after
  // another, overlap their cache misses.
  std::vector<std::uint64_t> homes;
  homes.reserve(units.size());
  bool traveller = false;
  for (const std::uint64_t unit : units) {
    if (const auto home = world.unit_homes.find(unit); home != world.unit_homes.end()) {
      homes.push_back(home->second);
    } else {
      traveller = true;
    }
  }
  for (const std::uint64_t home : homes) world.dirty_settlements.insert(home);
  if (traveller) world.travellers_dirty = true;
}

bool felled_tree_standing_again(double felled_at, double now) {
  if (std::isinf(felled_at)) return false;
  const double regrow = protocol::balance::current_balance()->world.tree_regrow_days * 86400.0;
  return !(regrow > now - felled_at);
}

std::vector<std::uint64_t> felled_trees_not_regrown(const WorldState& world, double now) {
  std::vector<std::uint64_t> out;
  for (const auto& [id, at] : world.felled_trees) {
    if (!felled_tree_standing_again(at, now)) out.push_back(id);
  }
  return out;
}

void index_felled_tree(WorldState& world, std::uint64_t tree, const Vec3d& position) {
  world.felled_tree_cells[grid626_cell(position)].push_back(tree);
  world.felled_since_sweep.push_back(tree);
}

}  // namespace quarn::server
