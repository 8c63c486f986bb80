#pragma once
// Queries: iterate the entities that match a pack of items.
//
//   Query<Entity, Mut<Transform>, Velocity, With<Player>, Without<Frozen>> q;
//   for (auto [e, transform, velocity] : q) transform->translation += velocity.v;
//
// Items that yield a value:  T (const T&), Mut<T> (marks changed on write), Ref<T>
//   (read with is_added/is_changed), Opt<T> (const T*, null when missing),
//   Opt<Mut<T>> (an empty Mut when missing), Has<T> (bool), Entity.
// Filters that only narrow:  With<T>, Without<T>, Added<T>, Changed<T>.
// A query with one yielding item yields that item alone, else a tuple.
// Iteration follows the dense order of the smallest required storage, which is
// the same for the same sequence of world operations.

#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarn/engine/change.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::engine {

template <typename T> struct With {};
template <typename T> struct Without {};
template <typename T> struct Added {};
template <typename T> struct Changed {};
template <typename T> struct Opt {};
template <typename T> struct Has {};

namespace detail {

struct QueryCtx {
  Tick last_run = 0;
  Tick this_run = 0;
  // The storage being walked and the dense position in it: items on that
  // storage take the position instead of a sparse lookup.
  const StorageBase* driver = nullptr;
  std::uint32_t driver_pos = 0;
};
inline constexpr std::uint32_t kNone = StorageBase::kNone;

// A cursor remembers the storage of one item and the dense index found by probe().
template <typename T>
struct StorageCursor {
  SparseSet<T>* s = nullptr;
  std::uint32_t i = kNone;
  void bind(World& w) { s = w.storage<T>(); }
  bool find(Entity e, const QueryCtx& x) {
    if (s != nullptr && s == x.driver) {
      i = x.driver_pos;
      return true;
    }
    i = s ? s->index_of(e) : kNone;
    return i != kNone;
  }
  StorageBase* required() const { return s; }
};

// Plain T: read-only component.
template <typename T>
struct QueryItem {
  static constexpr bool kFetch = true;
  static constexpr bool kRequired = true;
  using Fetched = const T&;
  using Cursor = StorageCursor<T>;
  static bool probe(Cursor& c, Entity e, const QueryCtx& x) { return c.find(e, x); }
  static Fetched fetch(Cursor& c, Entity, const QueryCtx&) { return c.s->value_at(c.i); }
};

template <typename T>
struct QueryItem<Mut<T>> {
  static constexpr bool kFetch = true;
  static constexpr bool kRequired = true;
  using Fetched = Mut<T>;
  using Cursor = StorageCursor<T>;
  static bool probe(Cursor& c, Entity e, const QueryCtx& x) { return c.find(e, x); }
  static Fetched fetch(Cursor& c, Entity, const QueryCtx& x) {
    return Mut<T>(&c.s->value_at(c.i), &c.s->ticks_at(c.i), x.last_run, x.this_run);
  }
};

template <typename T>
struct QueryItem<Ref<T>> {
  static constexpr bool kFetch = true;
  static constexpr bool kRequired = true;
  using Fetched = Ref<T>;
  using Cursor = StorageCursor<T>;
  static bool probe(Cursor& c, Entity e, const QueryCtx& x) { return c.find(e, x); }
  static Fetched fetch(Cursor& c, Entity, const QueryCtx& x) {
    return Ref<T>(&c.s->value_at(c.i), &c.s->ticks_at(c.i), x.last_run, x.this_run);
  }
};

template <typename T>
struct QueryItem<Opt<T>> {
  static constexpr bool kFetch = true;
  static constexpr bool kRequired = false;
  using Fetched = const T*;
  using Cursor = StorageCursor<T>;
  static bool probe(Cursor& c, Entity e, const QueryCtx& x) { c.find(e, x); return true; }
  static Fetched fetch(Cursor& c, Entity, const QueryCtx&) {
    return c.i == kNone ? nullptr : &c.s->value_at(c.i);
  }
};

template <typename T>
struct QueryItem<Opt<Mut<T>>> {
  static constexpr bool kFetch = true;
  static constexpr bool kRequired = false;
  using Fetched = Mut<T>;
  using Cursor = StorageCursor<T>;
  static bool probe(Cursor& c, Entity e, const QueryCtx& x) { c.find(e, x); return true; }
  static Fetched fetch(Cursor& c, Entity, const QueryCtx& x) {
    if (c.i == kNone) return {};
    return Mut<T>(&c.s->value_at(c.i), &c.s->ticks_at(c.i), x.last_run, x.this_run);
  }
};

template <typename T>
struct QueryItem<Has<T>> {
  static constexpr bool kFetch = true;
  static constexpr bool kRequired = false;
  using Fetched = bool;
  using Cursor = StorageCursor<T>;
  static bool probe(Cursor& c, Entity e, const QueryCtx& x) { c.find(e, x); return true; }
  static Fetched fetch(Cursor& c, Entity, const QueryCtx&) { return c.i != kNone; }
};

struct NoCursor {
  void bind(World&) {}
  StorageBase* required() const { return nullptr; }
};

template <>
struct QueryItem<Entity> {
  static constexpr bool kFetch = true;
  static constexpr bool kRequired = false;
  using Fetched = Entity;
  using Cursor = NoCursor;
  static bool probe(Cursor&, Entity, const QueryCtx&) { return true; }
  static Fetched fetch(Cursor&, Entity e, const QueryCtx&) { return e; }
};

template <typename T>
struct QueryItem<With<T>> {
  static constexpr bool kFetch = false;
  static constexpr bool kRequired = true;
  using Cursor = StorageCursor<T>;
  static bool probe(Cursor& c, Entity e, const QueryCtx& x) { return c.find(e, x); }
};

template <typename T>
struct QueryItem<Without<T>> {
  static constexpr bool kFetch = false;
  static constexpr bool kRequired = false;
  using Cursor = StorageCursor<T>;
  static bool probe(Cursor& c, Entity e, const QueryCtx& x) { return !c.find(e, x); }
};

template <typename T>
struct QueryItem<Added<T>> {
  static constexpr bool kFetch = false;
  static constexpr bool kRequired = true;
  using Cursor = StorageCursor<T>;
  static bool probe(Cursor& c, Entity e, const QueryCtx& x) {
    return c.find(e, x) && c.s->ticks_at(c.i).added > x.last_run;
  }
};

template <typename T>
struct QueryItem<Changed<T>> {
  static constexpr bool kFetch = false;
  static constexpr bool kRequired = true;
  using Cursor = StorageCursor<T>;
  static bool probe(Cursor& c, Entity e, const QueryCtx& x) {
    return c.find(e, x) && c.s->ticks_at(c.i).changed > x.last_run;
  }
};

template <typename I, bool = QueryItem<I>::kFetch>
struct FetchTupleOf {
  using type = std::tuple<typename QueryItem<I>::Fetched>;
};
template <typename I>
struct FetchTupleOf<I, false> {
  using type = std::tuple<>;
};
template <typename I>
using FetchTuple = typename FetchTupleOf<I>::type;

template <typename Tuple>
struct Unwrap { using type = Tuple; };
template <typename X>
struct Unwrap<std::tuple<X>> { using type = X; };

// Optional result: a pointer for a lone reference item, else std::optional.
template <typename R>
using QueryOptional = std::conditional_t<std::is_reference_v<R>, std::remove_reference_t<R>*, std::optional<R>>;

}  // namespace detail

template <typename... Items>
class Query {
  using Tuple = decltype(std::tuple_cat(std::declval<detail::FetchTuple<Items>>()...));
  static_assert(std::tuple_size_v<Tuple> > 0, "a query needs at least one item that yields a value");
  static constexpr bool kSingle = std::tuple_size_v<Tuple> == 1;

 public:
  using Item = typename detail::Unwrap<Tuple>::type;
  using Optional = detail::QueryOptional<Item>;

  Query(World& world, Tick last_run, Tick this_run) : world_(&world), ctx_{last_run, this_run} {
    std::apply([&](auto&... c) { (c.bind(world), ...); }, cursors_);
    choose_driver(std::index_sequence_for<Items...>{});
  }

  // Walks the candidates present when iteration began. Structural changes during
  // a walk (only possible through World directly) may skip or repeat entities but
  // never run past the end.
  class iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = Item;
    iterator(Query* q, std::size_t pos, std::size_t limit) : q_(q), pos_(pos), limit_(limit) { skip(); }
    Item operator*() const { return q_->make(entity_); }
    iterator& operator++() { ++pos_; skip(); return *this; }
    bool operator==(const iterator& o) const {
      return at_end() == o.at_end() && (at_end() || pos_ == o.pos_);
    }

   private:
    bool at_end() const { return pos_ >= limit_; }
    void skip() {
      for (; pos_ < limit_; ++pos_) {
        if (pos_ >= q_->candidate_count()) {
          pos_ = limit_;
          return;
        }
        entity_ = q_->candidate(pos_);
        q_->ctx_.driver_pos = static_cast<std::uint32_t>(pos_);
        if (!entity_.is_null() && q_->matches(entity_)) return;
      }
    }
    Query* q_;
    std::size_t pos_;
    std::size_t limit_;
    Entity entity_;
  };

  iterator begin() { return iterator(this, 0, candidate_count()); }
  iterator end() { return iterator(this, candidate_count(), candidate_count()); }

  // The item of one entity, if it matches.
  Optional get(Entity e) {
    if (!world_->alive(e) || !matches_any(e)) return Optional{};
    return wrap(make(e));
  }
  bool contains(Entity e) { return world_->alive(e) && matches_any(e); }
  // The first match in iteration order.
  Optional first() {
    auto it = begin();
    if (it == end()) return Optional{};
    return wrap(*it);
  }
  // The match when there is exactly one.
  Optional single() {
    auto it = begin();
    if (it == end()) return Optional{};
    Item item = *it;
    if (++it != end()) return Optional{};
    return wrap(item);
  }
  std::size_t count() {
    std::size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
  }
  bool empty() { return begin() == end(); }

 private:
  static Optional wrap(Item item) {
    if constexpr (std::is_reference_v<Item>) {
      return &item;
    } else {
      return Optional(std::move(item));
    }
  }

  template <std::size_t... I>
  void choose_driver(std::index_sequence<I...>) {
    auto consider = [&](bool required, StorageBase* s) {
      if (!required) return;
      if (!s) { empty_ = true; return; }
      if (!driver_ || s->size() < driver_->size()) driver_ = s;
    };
    (consider(detail::QueryItem<Items>::kRequired, std::get<I>(cursors_).required()), ...);
    ctx_.driver = driver_;
  }

  std::size_t candidate_count() const {
    if (empty_) return 0;
    return driver_ ? driver_->size() : world_->entities().slot_count();
  }
  Entity candidate(std::size_t pos) const {
    return driver_ ? driver_->entities()[pos] : world_->entities().entity_at(static_cast<std::uint32_t>(pos));
  }

  bool matches(Entity e) { return matches_impl(e, std::index_sequence_for<Items...>{}); }
  // For an entity that is not the current one of a walk.
  bool matches_any(Entity e) {
    const StorageBase* walking = ctx_.driver;
    ctx_.driver = nullptr;
    const bool ok = matches(e);
    ctx_.driver = walking;
    return ok;
  }
  template <std::size_t... I>
  bool matches_impl(Entity e, std::index_sequence<I...>) {
    return (detail::QueryItem<Items>::probe(std::get<I>(cursors_), e, ctx_) && ...);
  }

  // Valid right after matches(e) returned true (cursors hold e's dense indices).
  Item make(Entity e) {
    if constexpr (kSingle) {
      return std::get<0>(make_tuple(e, std::index_sequence_for<Items...>{}));
    } else {
      return make_tuple(e, std::index_sequence_for<Items...>{});
    }
  }
  template <std::size_t... I>
  Tuple make_tuple(Entity e, std::index_sequence<I...>) {
    return std::tuple_cat(fetch_one<I>(e)...);
  }
  template <std::size_t I>
  auto fetch_one(Entity e) {
    using Q = detail::QueryItem<std::tuple_element_t<I, std::tuple<Items...>>>;
    if constexpr (Q::kFetch) {
      return std::tuple<typename Q::Fetched>(Q::fetch(std::get<I>(cursors_), e, ctx_));
    } else {
      return std::tuple<>{};
    }
  }

  World* world_;
  detail::QueryCtx ctx_;
  std::tuple<typename detail::QueryItem<Items>::Cursor...> cursors_;
  StorageBase* driver_ = nullptr;
  bool empty_ = false;
};

template <typename... Items>
Query<Items...> World::query() {
  return Query<Items...>(*this, last_change_tick_, change_tick_);
}

}  // namespace quarn::engine
