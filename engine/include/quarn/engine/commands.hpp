#pragma once
// Deferred world changes. Systems queue commands; the schedule applies every
// system's queue, in the order the systems ran and each queue in the order it was
// written, between chained systems and at the end of the schedule.
// Spawning reserves the entity id at once, so it can be used in later commands.
// Commands on an entity that is gone by the time they apply are skipped.
//
// A queue is a packed buffer: each command is a plain element (an entity and its
// values, or a callable) placed in blocks of raw memory, and consecutive commands
// of one kind form a run that is applied in one go (a run of spawns fills its
// table at once, a run of despawns removes its rows together). Commands must not
// throw while they apply.

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarn/engine/world.hpp"

namespace quarn::engine {

// How a run of one kind of command element is applied or dropped unapplied.
struct CommandOps {
  // Applies `count` elements laid out from `first`, and ends their lives. `stamp`
  // is the one given when the run's first element was queued (see emplace).
  void (*apply)(World& world, std::byte* first, std::uint32_t count, std::uint64_t stamp);
  void (*destroy)(std::byte* first, std::uint32_t count) noexcept;
  // Called after the last of consecutive runs of this kind (a run ends where a
  // block of the buffer ends), when the kind applies in steps.
  void (*finish)(World& world) = nullptr;
};

class CommandQueue {
 public:
  // Elements are placed at their own alignment inside blocks aligned this much.
  static constexpr std::size_t kMaxAlign = 64;

  CommandQueue() = default;
  CommandQueue(CommandQueue&& o) noexcept { swap(o); }
  CommandQueue& operator=(CommandQueue&& o) noexcept {
    CommandQueue(std::move(o)).swap(*this);
    return *this;
  }
  ~CommandQueue();

  // Queues a callable `void(World&)`.
  template <typename F>
  void push(F&& command);
  // Queues one element of kind `ops`; it joins the previous element's run when
  // that is of the same kind. A run opened by this element keeps `stamp` for
  // its apply.
  template <typename E, typename... Args>
  void emplace_stamped(const CommandOps& ops, std::uint64_t stamp, Args&&... args);
  template <typename E, typename... Args>
  void emplace(const CommandOps& ops, Args&&... args) {
    emplace_stamped<E>(ops, 0, std::forward<Args>(args)...);
  }

  bool empty() const { return last_ == nullptr; }
  // Runs the queued commands in order and clears the queue (keeping its memory).
  void apply(World& world);

 private:
  struct alignas(8) RunHeader {
    const CommandOps* ops;
    std::uint64_t stamp;
    std::uint32_t count;   // set when the run is closed
    std::uint32_t stride;  // element size
    std::uint32_t offset;  // from the header to the first element
  };
  struct Chunk {
    std::byte* data = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;  // of the chunk being written: up to the open run's header
  };
  static constexpr std::size_t kChunkSize = 64 * 1024;
  static std::size_t align_up(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

  template <typename E, typename... Args>
  static void construct(std::byte* at, Args&&... args) {
    if constexpr (std::is_aggregate_v<E>) {
      ::new (at) E{std::forward<Args>(args)...};
    } else {
      ::new (at) E(std::forward<Args>(args)...);
    }
  }
  // Closes the open run and opens one of kind `ops` whose elements have this size
  // and alignment; returns where its first element goes.
  std::byte* open_run(const CommandOps& ops, std::uint64_t stamp, std::size_t size, std::size_t align);
  // Sets the open run's count from the write position.
  void close_run();
  template <typename Visit>
  void walk(Chunk& chunk, std::size_t used, Visit&& visit);
  void swap(CommandQueue& o) noexcept {
    std::swap(chunks_, o.chunks_);
    std::swap(current_, o.current_);
    std::swap(last_, o.last_);
    std::swap(open_, o.open_);
    std::swap(cursor_, o.cursor_);
    std::swap(limit_, o.limit_);
  }

  std::vector<Chunk> chunks_;
  std::size_t current_ = 0;          // the chunk being written
  RunHeader* last_ = nullptr;        // the open run, in chunks_[current_]
  const CommandOps* open_ = nullptr;  // its kind
  std::byte* cursor_ = nullptr;      // where its next element goes
  std::byte* limit_ = nullptr;       // the end of its chunk
};

namespace detail {

template <typename E>
E* element_at(std::byte* first, std::uint32_t i) {
  return std::launder(reinterpret_cast<E*>(first + std::size_t{i} * sizeof(E)));
}
template <typename E>
void destroy_elements(std::byte* first, std::uint32_t count) noexcept {
  if constexpr (!std::is_trivially_destructible_v<E>) {
    for (std::uint32_t i = 0; i < count; ++i) element_at<E>(first, i)->~E();
  }
}

template <typename F>
struct ClosureCommand {
  static void apply(World& w, std::byte* first, std::uint32_t count, std::uint64_t) {
    for (std::uint32_t i = 0; i < count; ++i) {
      F* f = element_at<F>(first, i);
      (*f)(w);
      f->~F();
    }
  }
  static constexpr CommandOps ops{&apply, &destroy_elements<F>};
};

template <typename... C>
struct SpawnCommand {
  using Element = SpawnOrder<C...>;
  static void apply(World& w, std::byte* first, std::uint32_t count, std::uint64_t stamp) {
    w.spawn_reserved<C...>(element_at<Element>(first, 0), count, stamp);
    destroy_elements<Element>(first, count);
  }
  static constexpr CommandOps ops{&apply, &destroy_elements<Element>};
};

struct DespawnCommand {
  static void apply(World& w, std::byte* first, std::uint32_t count, std::uint64_t) {
    w.gather_despawns(std::span<const Entity>(element_at<Entity>(first, 0), count));
  }
  static void finish(World& w) { w.finish_despawns(); }
  static constexpr CommandOps ops{&apply, &destroy_elements<Entity>, &finish};
};

template <typename T>
struct InsertCommand {
  struct Element {
    Entity entity;
    T value;
  };
  static void apply(World& w, std::byte* first, std::uint32_t count, std::uint64_t) {
    for (std::uint32_t i = 0; i < count; ++i) {
      Element* e = element_at<Element>(first, i);
      w.insert(e->entity, std::move(e->value));
      e->~Element();
    }
  }
  static constexpr CommandOps ops{&apply, &destroy_elements<Element>};
};

template <typename T>
struct RemoveCommand {
  static void apply(World& w, std::byte* first, std::uint32_t count, std::uint64_t) {
    for (std::uint32_t i = 0; i < count; ++i) w.remove<T>(*element_at<Entity>(first, i));
  }
  static constexpr CommandOps ops{&apply, &destroy_elements<Entity>};
};

}  // namespace detail

template <typename E, typename... Args>
void CommandQueue::emplace_stamped(const CommandOps& ops, std::uint64_t stamp, Args&&... args) {
  static_assert(alignof(E) <= kMaxAlign, "a command element may be aligned to at most 64 bytes");
  static_assert(std::is_nothrow_destructible_v<E>);
  // Elements of one run are packed at their own size, so an element that joins
  // the open run is aligned as its first was.
  std::byte* at = open_ == &ops && static_cast<std::size_t>(limit_ - cursor_) >= sizeof(E)
                      ? cursor_
                      : open_run(ops, stamp, sizeof(E), alignof(E));
  construct<E>(at, std::forward<Args>(args)...);
  cursor_ = at + sizeof(E);
}

template <typename F>
void CommandQueue::push(F&& command) {
  using D = std::decay_t<F>;
  emplace<D>(detail::ClosureCommand<D>::ops, std::forward<F>(command));
}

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
  // Any other deferred change: a callable `void(World&)`.
  template <typename F>
  void add(F&& command) {
    queue_->push(std::forward<F>(command));
  }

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
    using C = std::remove_cvref_t<T>;
    using Element = typename detail::InsertCommand<C>::Element;
    queue().template emplace<Element>(detail::InsertCommand<C>::ops, entity_, std::forward<T>(component));
    return *this;
  }
  template <typename T>
  EntityCommands& remove() {
    queue().template emplace<Entity>(detail::RemoveCommand<T>::ops, entity_);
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

  void despawn() { queue().template emplace<Entity>(detail::DespawnCommand::ops, entity_); }
  void despawn_recursive() {
    commands_.add([e = entity_](World& w) { w.despawn_recursive(e); });
  }

 private:
  CommandQueue& queue() { return *commands_.queue_; }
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

inline EntityCommands Commands::spawn_empty() { return spawn(); }

template <typename... C>
EntityCommands Commands::spawn(C&&... components) {
  const Entity e = world_->reserve_entity();
  using Kind = detail::SpawnCommand<std::remove_cvref_t<C>...>;
  queue_->emplace_stamped<typename Kind::Element>(Kind::ops, world_->reservation_stamp(), e,
                                                  std::tuple<std::remove_cvref_t<C>...>(std::forward<C>(components)...));
  return EntityCommands(*this, e);
}

inline EntityCommands Commands::entity(Entity e) { return EntityCommands(*this, e); }

template <typename F>
EntityCommands& EntityCommands::with_children(F&& build) {
  ChildSpawner spawner(commands_, entity_);
  std::forward<F>(build)(spawner);
  return *this;
}

}  // namespace quarn::engine
