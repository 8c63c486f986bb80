#pragma once
// Generational entity ids: an index into per-entity tables plus a generation that
// changes each time the index is reused, so a stale id never reaches a new entity.

#include <cassert>
#include <compare>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn::engine {

struct Entity {
  std::uint32_t index = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t generation = 0;

  static constexpr Entity null() { return {}; }
  constexpr bool is_null() const { return index == std::numeric_limits<std::uint32_t>::max(); }
  constexpr std::uint64_t to_bits() const { return (std::uint64_t{generation} << 32) | index; }
  constexpr auto operator<=>(const Entity&) const = default;
};

// A list of ids filled in bulk: growing it (resize) leaves the new elements
// unwritten for the caller to copy in (ids are plain aggregates of two
// integers), where a plain vector would first write null ids one by one.
template <typename T>
struct BulkAllocator : std::allocator<T> {
  static_assert(std::is_trivially_copyable_v<T> && std::is_aggregate_v<T>);
  BulkAllocator() = default;
  template <typename U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}
  void construct(T*) noexcept {}
  template <typename... A>
  void construct(T* p, A&&... args) {
    ::new (static_cast<void*>(p)) T(std::forward<A>(args)...);
  }
};
using EntityList = std::vector<Entity, BulkAllocator<Entity>>;
// Appends `ids` to `list` with one copy.
inline void append_entities(EntityList& list, std::span<const Entity> ids) {
  const std::size_t at = list.size();
  list.resize(at + ids.size());
  if (!ids.empty()) std::memcpy(list.data() + at, ids.data(), ids.size() * sizeof(Entity));
}

// Where an entity's components are: its table (archetype) and row. No table for
// an id that commands reserved and have not filled in yet.
inline constexpr std::uint32_t kNoArchetype = std::numeric_limits<std::uint32_t>::max();
struct EntityLocation {
  std::uint32_t archetype = kNoArchetype;
  std::uint32_t row = 0;
};

// Hands out entity ids, recycles freed indices with a bumped generation, and
// keeps each live entity's location beside its generation (one lookup for both).
class EntityAllocator {
 public:
  // A new id, alive and in no table.
  Entity allocate() {
    if (!free_.empty()) {
      // The free list holds the ids as they were: the slot is only written.
      const Entity old = free_.back();
      free_.pop_back();
      slots_[old.index].location = {};
      return {old.index, old.generation + 1};
    }
    const auto index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
    return {index, 0};
  }
  // False when the id is stale or already freed.
  bool free(Entity e) {
    if (!alive(e)) return false;
    free_live(e);
    return true;
  }
  // Frees an id the caller knows to be alive.
  void free_live(Entity e) {
    assert(alive(e));
    release(e);
    free_.push_back(e);
  }
  // Freeing in steps, for many ids at once: release() makes a live id stale at
  // once, released() counts the ids released so far, and recycle() later hands
  // them back for reuse in bulk. Released ids that are not yet recycled are
  // neither alive nor reused.
  void release(Entity e) {
    assert(alive(e));
    Slot& s = slots_[e.index];
    s.generation = e.generation + 1;
    s.location.archetype = kFree;
  }
  void released(std::size_t count) { released_ += count; }
  // `ids` as they were before release(), each released once.
  void recycle(std::span<const Entity> ids) {
    assert(ids.size() <= released_);
    released_ -= ids.size();
    append_entities(free_, ids);
  }
  bool alive(Entity e) const {
    return e.index < slots_.size() && slots_[e.index].generation == e.generation &&
           slots_[e.index].location.archetype != kFree;
  }
  std::uint32_t alive_count() const {
    return static_cast<std::uint32_t>(slots_.size() - free_.size() - released_);
  }
  // Index range for walking every slot; slot i is alive when entity_at(i) is not null.
  std::uint32_t slot_count() const { return static_cast<std::uint32_t>(slots_.size()); }
  Entity entity_at(std::uint32_t index) const {
    return slots_[index].location.archetype != kFree ? Entity{index, slots_[index].generation} : Entity::null();
  }
  // The location of a live entity, or null when the id is stale.
  EntityLocation* live_location(Entity e) {
    if (e.index >= slots_.size()) return nullptr;
    Slot& s = slots_[e.index];
    return s.generation == e.generation && s.location.archetype != kFree ? &s.location : nullptr;
  }
  // The location of a live entity (checked by the caller).
  EntityLocation& location(Entity e) { return slots_[e.index].location; }
  const EntityLocation& location(Entity e) const { return slots_[e.index].location; }

 private:
  static constexpr std::uint32_t kFree = kNoArchetype - 1;
  struct Slot {
    std::uint32_t generation = 0;
    EntityLocation location;
  };
  std::vector<Slot> slots_;
  EntityList free_;  // freed ids, as they were before (the generation moves on at reuse)
  std::size_t released_ = 0;
};

}  // namespace quarn::engine

template <>
struct std::hash<quarn::engine::Entity> {
  std::size_t operator()(const quarn::engine::Entity& e) const noexcept {
    return std::hash<std::uint64_t>{}(e.to_bits());
  }
};
