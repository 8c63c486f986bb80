#pragma once
// Schedules: ordered lists of systems, run one after another on the main thread.
//
//   app.add_systems(Update, chain(receive, paint).run_if(in_state(AppState::InGame)));
//   app.add_systems(PreUpdate, systems(read_input).in_set<InputSet>().after<EngineInputSet>());
//   app.configure_sets(PreUpdate, set<InputSet>().after<EngineInputSet>());
//
// Order: before/after edges (to a set tag type or to a free function system),
// chain() edges, then the order of adding. Run conditions are ANDed; conditions
// given to a group or a set are evaluated once per schedule run for the whole group.
// Pending commands are applied before a system that is ordered after a system with
// commands (so chained members see each other's commands) and at the schedule's end.

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarn/engine/system.hpp"
#include "quarn/engine/type_id.hpp"

namespace quarn::engine {

struct ScheduleLabel {
  std::string name;
  auto operator<=>(const ScheduleLabel&) const = default;
};

inline const ScheduleLabel PreStartup{"PreStartup"};
inline const ScheduleLabel Startup{"Startup"};
inline const ScheduleLabel First{"First"};
inline const ScheduleLabel PreUpdate{"PreUpdate"};
inline const ScheduleLabel StateTransition{"StateTransition"};
inline const ScheduleLabel Update{"Update"};
inline const ScheduleLabel PostUpdate{"PostUpdate"};
inline const ScheduleLabel Last{"Last"};

// Identifies a system set: a tag type, a free function, or an anonymous group.
using SetKey = std::uint64_t;

template <typename Tag>
SetKey set_key() {
  return (std::uint64_t{1} << 63) | type_id<Tag>();
}
template <typename R, typename... A>
SetKey set_key(R (*fn)(A...)) {
  return static_cast<SetKey>(reinterpret_cast<std::uintptr_t>(fn));
}
SetKey anonymous_set_key();

// A run condition: a system returning bool, shared by the members of a group so
// that it is evaluated once per schedule run.
struct Condition {
  std::unique_ptr<System> system;
  std::uint64_t evaluated_in_run = ~std::uint64_t{0};
  bool value = false;
};
using ConditionPtr = std::shared_ptr<Condition>;

template <typename F>
ConditionPtr make_condition(F&& f) {
  auto c = std::make_shared<Condition>();
  c->system = make_system(std::forward<F>(f), "run condition");
  return c;
}

struct SystemEntry {
  std::unique_ptr<System> system;
  std::vector<SetKey> sets;  // includes the function's own key when it is a free function
  std::vector<SetKey> before;
  std::vector<SetKey> after;
  std::vector<SetKey> chained_after;  // after, plus commands always flushed in between
  std::vector<ConditionPtr> conditions;
};

// One or more systems with shared configuration.
class SystemConfigs {
 public:
  SystemConfigs() = default;
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, SystemConfigs>)
  SystemConfigs(F&& f) {  // NOLINT(implicit): any system converts
    SystemEntry e;
    if constexpr (std::is_pointer_v<std::decay_t<F>> || std::is_function_v<std::remove_reference_t<F>>) {
      e.sets.push_back(set_key(static_cast<std::decay_t<F>>(f)));
    }
    e.system = make_system(std::forward<F>(f));
    entries_.push_back(std::move(e));
  }

  template <typename F>
  SystemConfigs&& run_if(F&& condition) && {
    auto c = make_condition(std::forward<F>(condition));
    for (auto& e : entries_) e.conditions.push_back(c);
    return std::move(*this);
  }
  template <typename Tag>
  SystemConfigs&& in_set() && {
    for (auto& e : entries_) e.sets.push_back(set_key<Tag>());
    return std::move(*this);
  }
  template <typename Tag>
  SystemConfigs&& before() && { return std::move(*this).before(set_key<Tag>()); }
  template <typename Tag>
  SystemConfigs&& after() && { return std::move(*this).after(set_key<Tag>()); }
  template <typename R, typename... A>
  SystemConfigs&& before(R (*fn)(A...)) && { return std::move(*this).before(set_key(fn)); }
  template <typename R, typename... A>
  SystemConfigs&& after(R (*fn)(A...)) && { return std::move(*this).after(set_key(fn)); }
  SystemConfigs&& before(SetKey k) && {
    for (auto& e : entries_) e.before.push_back(k);
    return std::move(*this);
  }
  SystemConfigs&& after(SetKey k) && {
    for (auto& e : entries_) e.after.push_back(k);
    return std::move(*this);
  }

  // Joins groups; with chained, each member runs after the previous one with a
  // command flush in between.
  static SystemConfigs join(std::vector<SystemConfigs> members, bool chained);

  std::vector<SystemEntry>& entries() { return entries_; }

 private:
  std::vector<SystemEntry> entries_;
};

template <typename... S>
SystemConfigs systems(S&&... s) {
  SystemConfigs placed[] = {SystemConfigs(std::forward<S>(s))...};
  std::vector<SystemConfigs> members(std::make_move_iterator(std::begin(placed)), std::make_move_iterator(std::end(placed)));
  return SystemConfigs::join(std::move(members), false);
}
template <typename... S>
SystemConfigs chain(S&&... s) {
  SystemConfigs placed[] = {SystemConfigs(std::forward<S>(s))...};
  std::vector<SystemConfigs> members(std::make_move_iterator(std::begin(placed)), std::make_move_iterator(std::end(placed)));
  return SystemConfigs::join(std::move(members), true);
}

// Configuration of a set tag inside one schedule.
class SetConfig {
 public:
  explicit SetConfig(SetKey key) : key_(key) {}
  template <typename F>
  SetConfig&& run_if(F&& condition) && {
    conditions_.push_back(make_condition(std::forward<F>(condition)));
    return std::move(*this);
  }
  template <typename Tag>
  SetConfig&& before() && {
    before_.push_back(set_key<Tag>());
    return std::move(*this);
  }
  template <typename Tag>
  SetConfig&& after() && {
    after_.push_back(set_key<Tag>());
    return std::move(*this);
  }
  SetKey key() const { return key_; }
  std::vector<ConditionPtr>& conditions() { return conditions_; }
  const std::vector<SetKey>& before_keys() const { return before_; }
  const std::vector<SetKey>& after_keys() const { return after_; }

 private:
  SetKey key_;
  std::vector<ConditionPtr> conditions_;
  std::vector<SetKey> before_, after_;
};

template <typename Tag>
SetConfig set() {
  return SetConfig(set_key<Tag>());
}

class Schedule {
 public:
  explicit Schedule(std::string name = {}) : name_(std::move(name)) {}
  void add(SystemConfigs configs);
  void configure_set(SetConfig config);
  void run(World& world);
  std::size_t system_count() const { return nodes_.size(); }
  void check_change_ticks(Tick now);

 private:
  struct Node {
    SystemEntry entry;
    bool flush_before = false;
  };
  void build(World& world);

  std::string name_;
  std::vector<Node> nodes_;
  std::vector<SetConfig> set_configs_;
  std::vector<std::size_t> order_;
  // Systems whose commands wait for the next flush; kept to reuse its memory.
  std::vector<System*> pending_;
  bool dirty_ = true;
  std::uint64_t runs_ = 0;
};

// Every schedule of an app, kept in the world so that exclusive systems (the
// state transition) can run other schedules.
class Schedules {
 public:
  Schedule& get_or_create(const ScheduleLabel& label);
  bool contains(const ScheduleLabel& label) const { return map_.count(label) != 0; }
  std::unique_ptr<Schedule> take(const ScheduleLabel& label);
  void put_back(const ScheduleLabel& label, std::unique_ptr<Schedule> s);
  // Clamps the ticks of every system (see World::check_change_ticks).
  void check_change_ticks(Tick now);

 private:
  std::map<ScheduleLabel, std::unique_ptr<Schedule>> map_;
};

// Runs a schedule if it exists (a schedule with no systems is not an error).
void run_schedule(World& world, const ScheduleLabel& label);

// ---- common run conditions
template <typename T>
auto resource_exists() {
  return [](std::optional<Res<T>> r) { return r.has_value(); };
}
template <typename T>
auto resource_changed() {
  return [](std::optional<Res<T>> r) { return r && r->is_changed(); };
}
template <typename F>
auto not_(F f) {
  return [inner = make_condition(std::move(f))](World& w) { return !inner->system->run(w); };
}

}  // namespace quarn::engine
