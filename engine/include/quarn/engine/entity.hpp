#pragma once
// Generational entity ids: an index into per-entity tables plus a generation that
// changes each time the index is reused, so a stale id never reaches a new entity.

#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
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

// Hands out entity ids and recycles freed indices with a bumped generation.
class EntityAllocator {
 public:
  Entity allocate();
  // False when the id is stale or already freed.
  bool free(Entity e);
  bool alive(Entity e) const {
    return e.index < generations_.size() && alive_[e.index] && generations_[e.index] == e.generation;
  }
  std::uint32_t alive_count() const { return alive_count_; }
  // Index range for walking every slot; slot i is alive when entity_at(i) is not null.
  std::uint32_t slot_count() const { return static_cast<std::uint32_t>(generations_.size()); }
  Entity entity_at(std::uint32_t index) const {
    return alive_[index] ? Entity{index, generations_[index]} : Entity::null();
  }

 private:
  std::vector<std::uint32_t> generations_;
  std::vector<bool> alive_;
  std::vector<std::uint32_t> free_;
  std::uint32_t alive_count_ = 0;
};

}  // namespace quarn::engine

template <>
struct std::hash<quarn::engine::Entity> {
  std::size_t operator()(const quarn::engine::Entity& e) const noexcept {
    return std::hash<std::uint64_t>{}(e.to_bits());
  }
};
