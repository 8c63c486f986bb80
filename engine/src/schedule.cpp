/*
 * Orders systems by their set constraints and runs them one after another, applying their deferred
 * commands at the points where a later system must see them. Adding systems or configuring a set
 * only marks the schedule dirty; the next run rebuilds the order. Schedules owns the schedules by
 * label, and run_schedule takes one out for the length of its run and then puts it back.
 */
#include "quarn/engine/schedule.hpp"

#include <algorithm>
#include <atomic>
#include <queue>

namespace quarn::engine {

SetKey anonymous_set_key() {
  // Below the tag range (high bit) and far above any user-space address.
  static std::atomic<std::uint64_t> next{std::uint64_t{1} << 62};
  // Relaxed order is enough because the keys only have to differ from each other.
  return next.fetch_add(1, std::memory_order_relaxed);
}

// When chained, each member gets a private set key and its entries follow the previous member's
// key. For A, B, C, C waits for B only, and for A through B. Key 0 means no predecessor.
SystemConfigs SystemConfigs::join(std::vector<SystemConfigs> members, bool chained) {
  SystemConfigs out;
  SetKey previous = 0;
  for (auto& member : members) {
    const SetKey key = chained ? anonymous_set_key() : 0;
    for (auto& e : member.entries_) {
      if (chained) {
        e.sets.push_back(key);
        if (previous != 0) e.chained_after.push_back(previous);
      }
      out.entries_.push_back(std::move(e));
    }
    previous = key;
  }
  return out;
}

void Schedule::add(SystemConfigs configs) {
  for (auto& e : configs.entries()) nodes_.push_back({std::move(e), false});
  dirty_ = true;
}

void Schedule::configure_set(SetConfig config) {
  set_configs_.push_back(std::move(config));
  dirty_ = true;
}

// Collects the members of each set, turns the constraints into edges between node indices,
// attaches set conditions to the members and sorts the result.
void Schedule::build(World& world) {
  const std::size_t n = nodes_.size();
  std::map<SetKey, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < n; ++i) {
    nodes_[i].entry.system->initialize(world);
    for (SetKey k : nodes_[i].entry.sets) members[k].push_back(i);
    nodes_[i].flush_before = false;
  }
  auto of = [&](SetKey k) -> const std::vector<std::size_t>& {
    // Ordering against a set without members adds no edges and is not an error.
    static const std::vector<std::size_t> kNone;
    auto it = members.find(k);
    return it == members.end() ? kNone : it->second;
  };

  std::vector<std::vector<std::size_t>> next(n);
  std::vector<std::size_t> indegree(n, 0);
  // Parallel edges are harmless: each raises indegree once and is also taken off once during the
  // sort. A system in both sets of a constraint gets no edge to itself, which would be a cycle.
  auto edge = [&](std::size_t a, std::size_t b, bool chained) {
    if (a == b) return;
    next[a].push_back(b);
    ++indegree[b];
    if (chained || nodes_[a].entry.system->meta().uses_commands) nodes_[b].flush_before = true;
  };
  for (std::size_t b = 0; b < n; ++b) {
    const auto& e = nodes_[b].entry;
    for (SetKey k : e.after) for (auto a : of(k)) edge(a, b, false);
    for (SetKey k : e.chained_after) for (auto a : of(k)) edge(a, b, true);
    for (SetKey k : e.before) for (auto a : of(k)) edge(b, a, false);
  }
  for (auto& sc : set_configs_) {
    for (SetKey k : sc.after_keys()) for (auto a : of(k)) for (auto b : of(sc.key())) edge(a, b, false);
    for (SetKey k : sc.before_keys()) for (auto a : of(k)) for (auto b : of(sc.key())) edge(b, a, false);
    for (auto b : of(sc.key())) {
      for (auto& c : sc.conditions()) {
        auto& conds = nodes_[b].entry.conditions;
        // Conditions stay in the node across rebuilds, so without this check each rebuild would
        // append the set's conditions again.
        if (std::find(conds.begin(), conds.end(), c) == conds.end()) conds.push_back(c);
        c->system->initialize(world);
      }
    }
  }
  for (auto& node : nodes_) {
    for (auto& c : node.entry.conditions) c->system->initialize(world);
  }

  // Kahn's algorithm; among ready systems the one added first goes first.
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
  for (std::size_t i = 0; i < n; ++i) {
    if (indegree[i] == 0) ready.push(i);
  }
  order_.clear();
  while (!ready.empty()) {
    const auto i = ready.top();
    ready.pop();
    order_.push_back(i);
    for (auto j : next[i]) {
      if (--indegree[j] == 0) ready.push(j);
    }
  }
  // Systems on a cycle never reach indegree zero. The list also names those that merely depend on
  // the cycle.
  if (order_.size() != n) {
    std::string names;
    for (std::size_t i = 0; i < n; ++i) {
      if (indegree[i] != 0) names += fmt::format(" {}", nodes_[i].entry.system->name());
    }
    fatal(fmt::format("ciclo nell'ordine dei sistemi della schedule {}:{}", name_, names));
  }
  dirty_ = false;
}

void Schedule::run(World& world) {
  if (dirty_) build(world);
  ++runs_;
  auto flush = [&] {
    for (System* s : pending_) s->meta().commands.apply(world);
    pending_.clear();
  };
  for (const auto i : order_) {
    Node& node = nodes_[i];
    // Applies the commands of all systems run so far, not just the predecessor's, and does so even
    // if this node's conditions then skip it.
    if (node.flush_before) flush();
    // Every condition is evaluated, so timers advance even when another one is false.
    bool run = true;
    for (auto& c : node.entry.conditions) {
      // A condition shared by several systems is evaluated once per run and its value reused.
      // Raising runs_ at the start makes the values of the previous run stale.
      if (c->evaluated_in_run != runs_) {
        c->value = c->system->run(world);
        c->evaluated_in_run = runs_;
      }
      run = run && c->value;
    }
    if (!run) continue;
    System& s = *node.entry.system;
    s.run(world);
    if (s.meta().uses_commands) pending_.push_back(&s);
  }
  flush();
}

void Schedule::check_change_ticks(Tick now) {
  for (Node& node : nodes_) {
    node.entry.system->check_change_ticks(now);
    for (auto& c : node.entry.conditions) c->system->check_change_ticks(now);
  }
  // A set without members has conditions that no node holds, so they are visited here too.
  for (SetConfig& set : set_configs_) {
    for (auto& c : set.conditions()) c->system->check_change_ticks(now);
  }
}

void Schedules::check_change_ticks(Tick now) {
  for (auto& [label, schedule] : map_) {
    if (schedule) schedule->check_change_ticks(now);
  }
}

Schedule& Schedules::get_or_create(const ScheduleLabel& label) {
  auto& slot = map_[label];
  if (!slot) slot = std::make_unique<Schedule>(label.name);
  return *slot;
}

// Leaves an empty slot under the label, which the other methods of Schedules have to tolerate.
std::unique_ptr<Schedule> Schedules::take(const ScheduleLabel& label) {
  auto it = map_.find(label);
  if (it == map_.end() || !it->second) return nullptr;
  return std::move(it->second);
}

void Schedules::put_back(const ScheduleLabel& label, std::unique_ptr<Schedule> s) {
  map_[label] = std::move(s);
}

void run_schedule(World& world, const ScheduleLabel& label) {
  auto [schedules, ticks] = world.resource_parts<Schedules>();
  if (!schedules) return;
  // Taking the schedule out lets its systems use the Schedules resource while it runs. A nested
  // run of the same label finds the slot empty and returns without doing anything.
  auto schedule = schedules->take(label);
  if (!schedule) return;
  schedule->run(world);
  // Re-fetch: systems may not remove Schedules, but stay safe if they replaced it.
  if (auto [again, t] = world.resource_parts<Schedules>(); again) again->put_back(label, std::move(schedule));
}

}  // namespace quarn::engine
