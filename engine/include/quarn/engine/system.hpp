#pragma once
// Systems: callables whose parameters say what they use.
//
//   void move_units(Query<Mut<Transform>, Velocity> q, Res<Time> time) { ... }
//   bool is_paused(Res<Pause> p) { return p->on; }     // a run condition
//
// Parameters: World& (exclusive access: take it alone, or with Local), Commands, Res<T>, ResMut<T>,
// std::optional<Res<T>>, std::optional<ResMut<T>>, Query<...>, Local<T>,
// RemovedComponents<T>, MessageReader<T>, MessageWriter<T> (message.hpp), and
// bundles of these (ParamBundle).
// Each system remembers the tick of its previous run, so Changed/Added filters
// and Res::is_changed() mean "since this system last ran".
// A system that asks for a missing resource or message type is a set-up mistake:
// the program stops with the system's and the type's names.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quarn/engine/change.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::engine {

struct SystemMeta {
  std::string name;
  Tick last_run = 0;
  Tick this_run = 0;
  bool uses_commands = false;
  CommandQueue commands;
};

class System {
 public:
  virtual ~System() = default;
  virtual void initialize(World& world) = 0;
  // Runs once; returns the system's bool result (true for systems returning void).
  virtual bool run(World& world) = 0;
  SystemMeta& meta() { return meta_; }
  const std::string& name() const { return meta_.name; }
  // Moves the system's own ticks up when they grow older than kMaxTickAge.
  void check_change_ticks(Tick now) { clamp_tick(meta_.last_run, now); }

 protected:
  SystemMeta meta_;
};

template <typename T>
class Res : public BasicRef<T, ValueTicks> {
 public:
  Res() = default;
  Res(const T* value, ComponentTicks* ticks, Tick last_run, Tick this_run)
      : BasicRef<T, ValueTicks>(value, ValueTicks{ticks}, last_run, this_run) {}
};

template <typename T>
class ResMut : public BasicMut<T, ValueTicks> {
 public:
  ResMut() = default;
  ResMut(T* value, ComponentTicks* ticks, Tick last_run, Tick this_run)
      : BasicMut<T, ValueTicks>(value, ValueTicks{ticks}, last_run, this_run) {}
};

// Per-system state that persists between runs.
template <typename T>
class Local {
 public:
  explicit Local(T* value) : value_(value) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  T* value_;
};

// Entities that lost a T (removal or despawn) since this system last ran.
template <typename T>
class RemovedComponents {
 public:
  explicit RemovedComponents(std::vector<Entity> entities) : entities_(std::move(entities)) {}
  auto begin() const { return entities_.begin(); }
  auto end() const { return entities_.end(); }
  std::size_t size() const { return entities_.size(); }
  bool empty() const { return entities_.empty(); }

 private:
  std::vector<Entity> entities_;
};

// How a parameter type is set up once and fetched on every run.
template <typename P>
struct SystemParam;

struct NoState {};

template <>
struct SystemParam<World> {
  using State = NoState;
  static State init(World&, SystemMeta&) { return {}; }
  static World& get(State&, World& w, SystemMeta&) { return w; }
};

template <>
struct SystemParam<Commands> {
  using State = NoState;
  static State init(World&, SystemMeta& m) {
    m.uses_commands = true;
    return {};
  }
  static Commands get(State&, World& w, SystemMeta& m) { return Commands(w, m.commands); }
};

template <typename... Items>
struct SystemParam<Query<Items...>> {
  using State = NoState;
  static State init(World&, SystemMeta&) { return {}; }
  static Query<Items...> get(State&, World& w, SystemMeta& m) { return Query<Items...>(w, m.last_run, m.this_run); }
};

template <typename T>
[[noreturn]] void missing_resource(const SystemMeta& m) {
  fatal(fmt::format("il sistema {} richiede la risorsa {}, che non esiste", m.name, type_name<T>()));
}

template <typename T>
struct SystemParam<Res<T>> {
  using State = NoState;
  static State init(World&, SystemMeta&) { return {}; }
  static Res<T> get(State&, World& w, SystemMeta& m) {
    auto [value, ticks] = w.resource_parts<T>();
    if (!value) missing_resource<T>(m);
    return Res<T>(value, ticks, m.last_run, m.this_run);
  }
};

template <typename T>
struct SystemParam<ResMut<T>> {
  using State = NoState;
  static State init(World&, SystemMeta&) { return {}; }
  static ResMut<T> get(State&, World& w, SystemMeta& m) {
    auto [value, ticks] = w.resource_parts<T>();
    if (!value) missing_resource<T>(m);
    return ResMut<T>(value, ticks, m.last_run, m.this_run);
  }
};

template <typename R>
struct SystemParam<std::optional<R>> {
  using State = NoState;
  static State init(World&, SystemMeta&) { return {}; }
  static std::optional<R> get(State&, World& w, SystemMeta& m) {
    using T = std::remove_cvref_t<decltype(*std::declval<R>())>;
    auto [value, ticks] = w.resource_parts<T>();
    if (!value) return std::nullopt;
    return R(value, ticks, m.last_run, m.this_run);
  }
};

template <typename T>
struct SystemParam<Local<T>> {
  using State = T;
  static State init(World&, SystemMeta&) { return T{}; }
  static Local<T> get(State& s, World&, SystemMeta&) { return Local<T>(&s); }
};

template <typename T>
struct SystemParam<RemovedComponents<T>> {
  using State = NoState;
  static State init(World&, SystemMeta&) { return {}; }
  static RemovedComponents<T> get(State&, World& w, SystemMeta& m) {
    return RemovedComponents<T>(w.removed_since<T>(m.last_run));
  }
};

// A struct of parameters used as one parameter; its members are fetched in
// order and given to the struct's aggregate initialisation:
//   struct Sinks { ResMut<Console> console; MessageWriter<Sync> sync; };
//   template <> struct SystemParam<Sinks> : ParamBundle<Sinks, ResMut<Console>, MessageWriter<Sync>> {};
template <typename Bundle, typename... P>
struct ParamBundle {
  using State = std::tuple<typename SystemParam<P>::State...>;
  static State init(World& w, SystemMeta& m) { return State{SystemParam<P>::init(w, m)...}; }
  static Bundle get(State& s, World& w, SystemMeta& m) { return get(s, w, m, std::index_sequence_for<P...>{}); }

 private:
  template <std::size_t... I>
  static Bundle get(State& s, World& w, SystemMeta& m, std::index_sequence<I...>) {
    return Bundle{SystemParam<P>::get(std::get<I>(s), w, m)...};
  }
};

namespace detail {

template <typename F>
struct FnTraits : FnTraits<decltype(&F::operator())> {};
template <typename R, typename... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<A...>;
};
template <typename R, typename... A>
struct FnTraits<R(A...)> : FnTraits<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(A...)> {};

template <typename A>
using ParamOf = SystemParam<std::remove_cvref_t<A>>;

}  // namespace detail

template <typename F, typename Args = typename detail::FnTraits<std::decay_t<F>>::Args>
class FunctionSystem;

template <typename F, typename... A>
class FunctionSystem<F, std::tuple<A...>> final : public System {
  using Ret = typename detail::FnTraits<std::decay_t<F>>::Ret;
  static_assert(std::is_void_v<Ret> || std::is_same_v<Ret, bool>, "a system returns void or bool");

 public:
  FunctionSystem(F f, std::string name) : f_(std::move(f)) { meta_.name = std::move(name); }

  void initialize(World& world) override {
    if (states_) return;
    // Never run: everything the world holds is new to it.
    meta_.last_run = world.change_tick() - kMaxTickAge;
    states_.emplace(detail::ParamOf<A>::init(world, meta_)...);
  }

  bool run(World& world) override {
    initialize(world);
    meta_.this_run = world.increment_change_tick();
    bool result = call(world, std::index_sequence_for<A...>{});
    meta_.last_run = meta_.this_run;
    // Writes made after this run (commands, other code) must look newer than it.
    world.increment_change_tick();
    return result;
  }

 private:
  template <std::size_t... I>
  bool call(World& world, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<Ret>) {
      f_(detail::ParamOf<A>::get(std::get<I>(*states_), world, meta_)...);
      return true;
    } else {
      return f_(detail::ParamOf<A>::get(std::get<I>(*states_), world, meta_)...);
    }
  }

  F f_;
  std::optional<std::tuple<typename detail::ParamOf<A>::State...>> states_;
};

// Wraps any system callable; `name` appears in error messages.
template <typename F>
std::unique_ptr<System> make_system(F&& f, std::string name = {}) {
  using D = std::decay_t<F>;
  if (name.empty()) name = std::string(type_name<D>());
  return std::make_unique<FunctionSystem<D>>(std::forward<F>(f), std::move(name));
}

}  // namespace quarn::engine
