#pragma once
// The world: entities, their components (one sparse set per type) and resources
// (at most one value per type). Single-threaded: the app runs systems one after
// another on the main thread; background work talks to the world through channels.
//
// Direct writes through World mark values changed at the world's current tick.
// Systems see changes newer than their previous run (see change.hpp).

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quarn/engine/change.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/storage.hpp"
#include "quarn/engine/type_id.hpp"

namespace quarn::engine {

template <typename... Items>
class Query;

// A component may list components that must come with it:
//   template <> struct ComponentRequires<Transform> { using type = RequiredComponents<GlobalTransform>; };
// Inserting it default-constructs the listed ones when they are missing.
template <typename... C>
struct RequiredComponents {};
template <typename T>
struct ComponentRequires {
  using type = RequiredComponents<>;
};

class World {
 public:
  World() = default;
  // Resources go in the reverse order of their insertion, so that a resource
  // built on an earlier one (a GPU surface on a window) is dropped first.
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // ---- entities
  Entity spawn() { return entities_.allocate(); }
  template <typename... C>
  Entity spawn(C&&... components) {
    const Entity e = spawn();
    (insert(e, std::forward<C>(components)), ...);
    return e;
  }
  bool alive(Entity e) const { return entities_.alive(e); }
  std::uint32_t entity_count() const { return entities_.alive_count(); }
  const EntityAllocator& entities() const { return entities_; }

  // Removes the entity and all its components; its children become roots and it
  // leaves its parent's `Children`. False when the id is stale.
  bool despawn(Entity e);
  // Despawns the entity and all its descendants.
  void despawn_recursive(Entity e);

  // ---- components
  template <typename T, typename U = std::remove_cvref_t<T>>
  bool insert(Entity e, T&& value) {
    if (!alive(e)) return false;
    storage_or_create<U>().insert(e, std::forward<T>(value), change_tick_);
    insert_required(e, typename ComponentRequires<U>::type{});
    return true;
  }
  template <typename T>
  bool remove(Entity e) {
    auto* s = storage<T>();
    if (!s || !s->erase(e)) return false;
    note_removed(type_id<T>(), e);
    return true;
  }
  template <typename T>
  std::optional<T> take(Entity e) {
    auto* s = storage<T>();
    if (!s) return std::nullopt;
    auto v = s->take(e);
    if (v) note_removed(type_id<T>(), e);
    return v;
  }
  template <typename T>
  bool has(Entity e) const {
    const auto* s = storage<T>();
    return s && s->contains(e);
  }
  template <typename T>
  const T* get(Entity e) const {
    const auto* s = storage<T>();
    return s ? s->get(e) : nullptr;
  }
  // Mutable access marks the component changed.
  template <typename T>
  T* get_mut(Entity e) {
    auto* s = storage<T>();
    if (!s) return nullptr;
    const auto i = s->index_of(e);
    if (i == StorageBase::kNone) return nullptr;
    s->ticks_at(i).changed = change_tick_;
    return &s->value_at(i);
  }
  template <typename T>
  const ComponentTicks* component_ticks(Entity e) const {
    const auto* s = storage<T>();
    if (!s) return nullptr;
    const auto i = s->index_of(e);
    return i == StorageBase::kNone ? nullptr : &s->ticks_at(i);
  }

  // ---- hierarchy
  // Attaches child under parent (detaching it from a previous parent). Refuses
  // (returns false) dead entities and links that would make a cycle.
  bool set_parent(Entity child, Entity parent);
  void remove_parent(Entity child);
  const std::vector<Entity>& children(Entity e) const;

  // ---- resources
  template <typename T>
  T& insert_resource(T value) {
    auto& slot = resource_slot(type_id<T>());
    if (slot) {
      auto& box = static_cast<ResourceBox<T>&>(*slot);
      box.value = std::move(value);
      box.ticks.changed = change_tick_;
      return box.value;
    }
    auto box = std::make_unique<ResourceBox<T>>(std::move(value));
    box->ticks = {change_tick_, change_tick_};
    T& out = box->value;
    slot = std::move(box);
    resource_order_.push_back(type_id<T>());
    return out;
  }
  // Inserts a default-constructed value unless one exists.
  template <typename T>
  T& init_resource() {
    if (T* existing = get_resource_mut_untracked<T>()) return *existing;
    return insert_resource<T>(T{});
  }
  template <typename T>
  bool remove_resource() {
    const auto id = type_id<T>();
    if (id >= resources_.size() || !resources_[id]) return false;
    resources_[id].reset();
    std::erase(resource_order_, id);
    return true;
  }
  template <typename T>
  bool contains_resource() const {
    return find_box<T>() != nullptr;
  }
  template <typename T>
  const T* get_resource() const {
    const auto* box = find_box<T>();
    return box ? &box->value : nullptr;
  }
  // Mutable access marks the resource changed.
  template <typename T>
  T* get_resource_mut() {
    auto* box = find_box<T>();
    if (!box) return nullptr;
    box->ticks.changed = change_tick_;
    return &box->value;
  }
  template <typename T>
  const T& resource() const {
    const T* r = get_resource<T>();
    if (!r) fatal(fmt::format("risorsa mancante: {}", type_name<T>()));
    return *r;
  }
  template <typename T>
  T& resource_mut() {
    T* r = get_resource_mut<T>();
    if (!r) fatal(fmt::format("risorsa mancante: {}", type_name<T>()));
    return *r;
  }
  // Resource access for system parameters: value and ticks, no change mark.
  template <typename T>
  std::pair<T*, ComponentTicks*> resource_parts() {
    auto* box = find_box<T>();
    return box ? std::pair<T*, ComponentTicks*>{&box->value, &box->ticks}
               : std::pair<T*, ComponentTicks*>{nullptr, nullptr};
  }

  // ---- queries (defined in query.hpp); changes count since the last frame end
  template <typename... Items>
  Query<Items...> query();

  // ---- storages and ticks
  template <typename T>
  SparseSet<T>* storage() {
    const auto id = type_id<T>();
    return id < storages_.size() ? static_cast<SparseSet<T>*>(storages_[id].get()) : nullptr;
  }
  template <typename T>
  const SparseSet<T>* storage() const {
    const auto id = type_id<T>();
    return id < storages_.size() ? static_cast<const SparseSet<T>*>(storages_[id].get()) : nullptr;
  }
  template <typename T>
  SparseSet<T>& storage_or_create() {
    const auto id = type_id<T>();
    if (id >= storages_.size()) storages_.resize(id + 1);
    if (!storages_[id]) storages_[id] = std::make_unique<SparseSet<T>>();
    return static_cast<SparseSet<T>&>(*storages_[id]);
  }

  Tick change_tick() const { return change_tick_; }
  Tick increment_change_tick() { return ++change_tick_; }
  Tick last_change_tick() const { return last_change_tick_; }

  // Entities whose T was removed (or that were despawned with a T) at a tick newer
  // than `since`. Kept for about two frames (see clear_trackers).
  template <typename T>
  std::vector<Entity> removed_since(Tick since) const {
    return removed_since(type_id<T>(), since);
  }
  std::vector<Entity> removed_since(TypeId component, Tick since) const;

  // End of a frame: forgets removals older than the previous frame end and starts a new tick.
  void clear_trackers();

 private:
  struct ResourceBase {
    virtual ~ResourceBase() = default;
    ComponentTicks ticks;
  };
  template <typename T>
  struct ResourceBox final : ResourceBase {
    explicit ResourceBox(T v) : value(std::move(v)) {}
    T value;
  };
  struct Removal {
    Entity entity;
    Tick tick;
  };

  std::unique_ptr<ResourceBase>& resource_slot(TypeId id) {
    if (id >= resources_.size()) resources_.resize(id + 1);
    return resources_[id];
  }
  template <typename T>
  ResourceBox<T>* find_box() const {
    const auto id = type_id<T>();
    return id < resources_.size() ? static_cast<ResourceBox<T>*>(resources_[id].get()) : nullptr;
  }
  template <typename T>
  T* get_resource_mut_untracked() {
    auto* box = find_box<T>();
    return box ? &box->value : nullptr;
  }
  template <typename... R>
  void insert_required([[maybe_unused]] Entity e, RequiredComponents<R...>) {
    ((has<R>(e) ? void() : void(insert(e, R{}))), ...);
  }
  void note_removed(TypeId component, Entity e);
  void detach_from_parent(Entity child);
  void leave_children_of(Entity parent, Entity child);

  EntityAllocator entities_;
  std::vector<std::unique_ptr<StorageBase>> storages_;
  std::vector<std::unique_ptr<ResourceBase>> resources_;
  std::vector<TypeId> resource_order_;
  std::vector<std::vector<Removal>> removed_;
  Tick change_tick_ = 1;
  Tick last_change_tick_ = 0;
  Tick previous_frame_end_ = 0;
};

}  // namespace quarn::engine
