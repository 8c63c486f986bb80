#pragma once
// Per-component-type sparse sets: a sparse index by entity index into dense
// arrays of entities, values and change ticks. Iteration walks the dense arrays
// in order; removal moves the last element into the hole.

#include <cassert>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "quarn/engine/change.hpp"
#include "quarn/engine/entity.hpp"

namespace quarn::engine {

class StorageBase {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  virtual ~StorageBase() = default;

  std::uint32_t index_of(Entity e) const {
    if (e.index >= sparse_.size()) return kNone;
    const auto i = sparse_[e.index];
    return (i != kNone && dense_[i] == e) ? i : kNone;
  }
  bool contains(Entity e) const { return index_of(e) != kNone; }
  std::size_t size() const { return dense_.size(); }
  const std::vector<Entity>& entities() const { return dense_; }
  const ComponentTicks& ticks_at(std::uint32_t i) const { return ticks_[i]; }
  ComponentTicks& ticks_at(std::uint32_t i) { return ticks_[i]; }
  virtual bool erase(Entity e) = 0;

 protected:
  // Appends e to the dense side; returns its dense index.
  std::uint32_t push_entity(Entity e, Tick tick) {
    if (e.index >= sparse_.size()) sparse_.resize(e.index + 1, kNone);
    sparse_[e.index] = static_cast<std::uint32_t>(dense_.size());
    dense_.push_back(e);
    ticks_.push_back({tick, tick});
    return sparse_[e.index];
  }
  // Removes dense slot i by swapping the last one in; returns false if i was last.
  void pop_entity(std::uint32_t i) {
    const Entity removed = dense_[i];
    const std::uint32_t last = static_cast<std::uint32_t>(dense_.size() - 1);
    if (i != last) {
      dense_[i] = dense_[last];
      ticks_[i] = ticks_[last];
      sparse_[dense_[i].index] = i;
    }
    dense_.pop_back();
    ticks_.pop_back();
    sparse_[removed.index] = kNone;
  }

  std::vector<std::uint32_t> sparse_;
  std::vector<Entity> dense_;
  std::vector<ComponentTicks> ticks_;
};

template <typename T>
class SparseSet final : public StorageBase {
 public:
  T* get(Entity e) {
    const auto i = index_of(e);
    return i == kNone ? nullptr : &values_[i];
  }
  const T* get(Entity e) const {
    const auto i = index_of(e);
    return i == kNone ? nullptr : &values_[i];
  }
  T& value_at(std::uint32_t i) { return values_[i]; }
  const T& value_at(std::uint32_t i) const { return values_[i]; }

  // Inserts or replaces; a replacement counts as a change, not an addition.
  template <typename U>
  T& insert(Entity e, U&& value, Tick tick) {
    const auto i = index_of(e);
    if (i != kNone) {
      values_[i] = std::forward<U>(value);
      ticks_[i].changed = tick;
      return values_[i];
    }
    values_.push_back(std::forward<U>(value));
    push_entity(e, tick);
    return values_.back();
  }

  std::optional<T> take(Entity e) {
    const auto i = index_of(e);
    if (i == kNone) return std::nullopt;
    std::optional<T> out(std::move(values_[i]));
    remove_at(i);
    return out;
  }

  bool erase(Entity e) override {
    const auto i = index_of(e);
    if (i == kNone) return false;
    remove_at(i);
    return true;
  }

 private:
  void remove_at(std::uint32_t i) {
    if (i + 1 != values_.size()) values_[i] = std::move(values_.back());
    values_.pop_back();
    pop_entity(i);
  }

  std::vector<T> values_;
};

}  // namespace quarn::engine
