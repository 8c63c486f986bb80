#pragma once
// Deferred world changes. Systems queue commands; the schedule applies every
// system's queue, in the order the systems ran and each queue in the order it was
// written, between chained systems and at the end of the schedule.
// Spawning reserves the entity id at once, so it can be used in later commands.
// Commands on an entity that is gone by the time they apply are skipped.

#include "quarn/engine/unique_function.hpp"
#include <utility>
#include <vector>

#include "quarn/engine/world.hpp"

namespace quarn::engine {

class CommandQueue {
 public:
  void push(UniqueFunction<void(World&)> command) { commands_.push_back(std::move(command)); }
  bool empty() const { return commands_.empty(); }
  // Runs the queued commands in order and clears the queue.
  void apply(World& world);

 private:
  std::vector<UniqueFunction<void(World&)>> commands_;
};

class EntityCommands;

class Commands {
 public:
  Commands(World& world, CommandQueue& queue) : world_(&world), queue_(&queue) {}

  EntityCommands spawn_empty();
  template <typename... C>
  EntityCommands spawn(C&&... components);
  EntityCommands entity(Entity e);

  template <typename T>
  void insert_resource(T value) {
    queue_->push([v = std::move(value)](World& w) mutable { w.insert_resource(std::move(v)); });
  }
  template <typename T>
  void init_resource() {
    queue_->push([](World& w) { w.init_resource<T>(); });
  }
  template <typename T>
  void remove_resource() {
    queue_->push([](World& w) { w.remove_resource<T>(); });
  }
  // Any other deferred change.
  void add(UniqueFunction<void(World&)> command) { queue_->push(std::move(command)); }

 private:
  friend class EntityCommands;
  World* world_;
  CommandQueue* queue_;
};

class EntityCommands {
 public:
  EntityCommands(Commands commands, Entity e) : commands_(commands), entity_(e) {}

  Entity id() const { return entity_; }

  template <typename T>
  EntityCommands& insert(T&& component) {
    commands_.add([e = entity_, c = std::forward<T>(component)](World& w) mutable { w.insert(e, std::move(c)); });
    return *this;
  }
  template <typename T>
  EntityCommands& remove() {
    commands_.add([e = entity_](World& w) { w.remove<T>(e); });
    return *this;
  }
  EntityCommands& set_parent(Entity parent) {
    commands_.add([e = entity_, parent](World& w) { w.set_parent(e, parent); });
    return *this;
  }
  EntityCommands& add_child(Entity child) {
    commands_.add([e = entity_, child](World& w) { w.set_parent(child, e); });
    return *this;
  }
  // Calls build(ChildSpawner&); each child spawned there is attached to this entity.
  template <typename F>
  EntityCommands& with_children(F&& build);

  void despawn() {
    commands_.add([e = entity_](World& w) { w.despawn(e); });
  }
  void despawn_recursive() {
    commands_.add([e = entity_](World& w) { w.despawn_recursive(e); });
  }

 private:
  Commands commands_;
  Entity entity_;
};

class ChildSpawner {
 public:
  ChildSpawner(Commands commands, Entity parent) : commands_(commands), parent_(parent) {}
  template <typename... C>
  EntityCommands spawn(C&&... components) {
    EntityCommands child = commands_.spawn(std::forward<C>(components)...);
    child.set_parent(parent_);
    return child;
  }
  Entity parent() const { return parent_; }

 private:
  Commands commands_;
  Entity parent_;
};

inline EntityCommands Commands::spawn_empty() { return EntityCommands(*this, world_->spawn()); }

template <typename... C>
EntityCommands Commands::spawn(C&&... components) {
  EntityCommands ec = spawn_empty();
  if constexpr (sizeof...(C) > 0) {
    queue_->push([e = ec.id(), ... c = std::forward<C>(components)](World& w) mutable {
      (w.insert(e, std::move(c)), ...);
    });
  }
  return ec;
}

inline EntityCommands Commands::entity(Entity e) { return EntityCommands(*this, e); }

template <typename F>
EntityCommands& EntityCommands::with_children(F&& build) {
  ChildSpawner spawner(commands_, entity_);
  std::forward<F>(build)(spawner);
  return *this;
}

}  // namespace quarn::engine
