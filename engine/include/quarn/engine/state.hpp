#pragma once
// States: an enum value held in State<S>, changed by requesting NextState<S>.
// At the StateTransition point of each frame a pending request is applied: the
// OnExit(old) systems run, entities marked DespawnOnExit{old} are despawned with
// their descendants, State<S> changes, entities marked DespawnOnEnter{new} are
// despawned, then the OnEnter(new) systems run. The last request of a frame wins;
// requesting the current state re-enters it (exit and entry run again).
// The initial state's OnEnter runs at the first transition point.

#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "quarn/engine/app.hpp"
#include "quarn/engine/query.hpp"

namespace quarn::engine {

template <typename S>
class State {
 public:
  explicit State(S s) : current_(s) {}
  const S& get() const { return current_; }
  bool operator==(const S& s) const { return current_ == s; }

 private:
  S current_;
};

template <typename S>
class NextState {
 public:
  void set(S s) { pending_ = s; }
  const std::optional<S>& pending() const { return pending_; }
  std::optional<S> take() {
    auto p = pending_;
    pending_.reset();
    return p;
  }

 private:
  std::optional<S> pending_;
};

template <typename S>
struct DespawnOnExit {
  S state;
};
template <typename S>
struct DespawnOnEnter {
  S state;
};

template <typename S>
ScheduleLabel OnEnter(S s) {
  static_assert(std::is_enum_v<S>, "states are enums");
  return {fmt::format("OnEnter<{}>({})", type_name<S>(), static_cast<long long>(s))};
}
template <typename S>
ScheduleLabel OnExit(S s) {
  static_assert(std::is_enum_v<S>, "states are enums");
  return {fmt::format("OnExit<{}>({})", type_name<S>(), static_cast<long long>(s))};
}

template <typename S>
auto in_state(S s) {
  return [s](std::optional<Res<State<S>>> state) { return state && (*state)->get() == s; };
}
template <typename S>
auto state_changed() {
  return [](std::optional<Res<State<S>>> state) { return state && state->is_changed(); };
}

namespace detail {

template <typename Marker, typename S>
void despawn_marked(World& world, S s) {
  std::vector<Entity> doomed;
  for (auto [e, m] : world.query<Entity, Marker>()) {
    if (m.state == s) doomed.push_back(e);
  }
  for (Entity e : doomed) world.despawn_recursive(e);
}

template <typename S>
void apply_state_transition(World& world, Local<bool> entered) {
  if (!*entered) {
    *entered = true;
    run_schedule(world, OnEnter(world.resource<State<S>>().get()));
  }
  auto [next, ticks] = world.resource_parts<NextState<S>>();
  const auto to = next ? next->take() : std::nullopt;
  if (!to) return;
  const S from = world.resource<State<S>>().get();
  run_schedule(world, OnExit(from));
  despawn_marked<DespawnOnExit<S>>(world, from);
  world.insert_resource(State<S>(*to));
  despawn_marked<DespawnOnEnter<S>>(world, *to);
  run_schedule(world, OnEnter(*to));
}

}  // namespace detail

template <typename S>
App& App::init_state(S initial) {
  if (world_.contains_resource<State<S>>()) return *this;
  insert_resource(State<S>(initial));
  insert_resource(NextState<S>{});
  return add_systems(StateTransition, detail::apply_state_transition<S>);
}

}  // namespace quarn::engine
