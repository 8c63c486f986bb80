#pragma once
// The application: a world, its schedules and its plugins.
//
// A plugin is any type with `void build(App&) const`; build runs when the plugin
// is added, so a plugin sees the resources and plugins added before it. Adding
// the same plugin type twice is a set-up mistake and stops the program. A plugin
// may also have `void finish(App&) const`, run once before the first frame.
// A plugin group is a type with `void add_to(App&) const`.
//
// update() runs one frame: on the first call PreStartup and Startup, then
// First, PreUpdate, StateTransition, Update, PostUpdate and Last. run() hands the
// app to its runner, which calls update() until an AppExit message is written.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "quarn/engine/message.hpp"
#include "quarn/engine/schedule.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::engine {

struct AppExit {
  int code = 0;
  static AppExit success() { return {0}; }
  static AppExit error(int code = 1) { return {code == 0 ? 1 : code}; }
  bool is_success() const { return code == 0; }
  bool operator==(const AppExit&) const = default;
};

class App {
 public:
  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  World& world() { return world_; }

  template <typename... P>
  App& add_plugins(P&&... plugins) {
    (add_one(std::forward<P>(plugins)), ...);
    return *this;
  }
  template <typename P>
  bool is_plugin_added() const {
    return std::find(plugins_.begin(), plugins_.end(), type_id<P>()) != plugins_.end();
  }

  App& add_systems(const ScheduleLabel& label, SystemConfigs configs) {
    schedules().get_or_create(label).add(std::move(configs));
    return *this;
  }
  App& configure_sets(const ScheduleLabel& label, SetConfig config) {
    schedules().get_or_create(label).configure_set(std::move(config));
    return *this;
  }
  template <typename T>
  App& insert_resource(T value) {
    world_.insert_resource(std::move(value));
    return *this;
  }
  template <typename T>
  App& init_resource() {
    world_.init_resource<T>();
    return *this;
  }
  // Registers a message type; its buffers turn over in `First` each frame.
  template <typename T>
  App& add_message() {
    if (world_.contains_resource<Messages<T>>()) return *this;
    world_.init_resource<Messages<T>>();
    add_systems(First, [](ResMut<Messages<T>> m) { m.bypass_change_detection().update(); });
    return *this;
  }

  // Registers state S with its initial value (defined in state.hpp).
  template <typename S>
  App& init_state(S initial);

  void update();
  // The exit requested during the last update, if any (the first failure wins).
  std::optional<AppExit> should_exit();

  App& set_runner(std::function<AppExit(App&)> runner) {
    runner_ = std::move(runner);
    return *this;
  }
  AppExit run();

 private:
  Schedules& schedules() { return *world_.resource_parts<Schedules>().first; }

  template <typename P>
  void add_one(P&& plugin) {
    using D = std::decay_t<P>;
    if constexpr (requires(const D& d, App& a) { d.add_to(a); }) {
      plugin.add_to(*this);
    } else {
      if (is_plugin_added<D>()) fatal(fmt::format("plugin aggiunto due volte: {}", type_name<D>()));
      plugins_.push_back(type_id<D>());
      plugin.build(*this);
      if constexpr (requires(const D& d, App& a) { d.finish(a); }) {
        finishers_.push_back([p = D(std::forward<P>(plugin))](App& a) { p.finish(a); });
      }
    }
  }

  World world_;
  std::vector<TypeId> plugins_;
  std::vector<std::function<void(App&)>> finishers_;
  std::function<AppExit(App&)> runner_;
  MessageCursor exit_cursor_;
  Tick tick_check_seen_ = 0;
  bool started_ = false;
};

// Runs update() until an exit is requested.
AppExit run_until_exit(App& app);

}  // namespace quarn::engine
