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
//
// A query walks the archetype tables whose types match, in the order the tables
// were made, and each table in row order: the same for the same sequence of world
// operations. The matching tables of each query type are kept in the world and
// extended as tables appear. Every iterator carries its own position, so walks
// over one query may nest (pair checks) and interleave freely.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarn/engine/archetype.hpp"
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
  // is_newer(tick, last_run, this_run), with the observer's side worked out once.
  bool newer(Tick tick) const { return static_cast<Tick>(this_run - tick) < since_run; }
  Tick since_run = std::min<Tick>(this_run - last_run, kMaxTickAge);
};

// Raw pointers into one column of a table, read when a walk enters the table and
// again whenever the table's epoch changes. Null data: the table has no such
// column (a table with rows always has storage for its columns).
struct ColumnView {
  std::byte* data = nullptr;
  Tick* added = nullptr;
  Tick* changed = nullptr;
};
inline ColumnView view_of(const Column* c) { return c ? ColumnView{c->data(), c->added(), c->changed()} : ColumnView{}; }

template <typename T>
T* values_of(const ColumnView& v) {
  return reinterpret_cast<T*>(v.data);
}

// How one item matches a table (matches), which column it reads there (column),
// whether a row passes (row_ok, for the change filters) and what it yields (fetch).
template <typename T>
struct ComponentItem {
  static bool matches(const Archetype& a) { return a.has(type_id<T>()); }
  static Column* column(Archetype& a) { return a.column(type_id<T>()); }
};

template <typename T>
struct QueryItem : ComponentItem<T> {
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = const T&;
  static Fetched fetch(const ColumnView& v, const Entity*, std::uint32_t row, const QueryCtx&) {
    return values_of<T>(v)[row];
  }
};

template <typename T>
struct QueryItem<Mut<T>> : ComponentItem<T> {
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = Mut<T>;
  static Fetched fetch(const ColumnView& v, const Entity*, std::uint32_t row, const QueryCtx& x) {
    return Mut<T>(values_of<T>(v) + row, v.added + row, v.changed + row, x.last_run, x.this_run);
  }
};

template <typename T>
struct QueryItem<Ref<T>> : ComponentItem<T> {
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = Ref<T>;
  static Fetched fetch(const ColumnView& v, const Entity*, std::uint32_t row, const QueryCtx& x) {
    return Ref<T>(values_of<T>(v) + row, v.added + row, v.changed + row, x.last_run, x.this_run);
  }
};

template <typename T>
struct OptionalItem {
  static bool matches(const Archetype&) { return true; }
  static Column* column(Archetype& a) { return a.column(type_id<T>()); }
};

template <typename T>
struct QueryItem<Opt<T>> : OptionalItem<T> {
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = const T*;
  static Fetched fetch(const ColumnView& v, const Entity*, std::uint32_t row, const QueryCtx&) {
    return v.data ? values_of<T>(v) + row : nullptr;
  }
};

template <typename T>
struct QueryItem<Opt<Mut<T>>> : OptionalItem<T> {
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = Mut<T>;
  static Fetched fetch(const ColumnView& v, const Entity*, std::uint32_t row, const QueryCtx& x) {
    if (!v.data) return {};
    return Mut<T>(values_of<T>(v) + row, v.added + row, v.changed + row, x.last_run, x.this_run);
  }
};

template <typename T>
struct QueryItem<Has<T>> : OptionalItem<T> {
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = bool;
  static Fetched fetch(const ColumnView& v, const Entity*, std::uint32_t, const QueryCtx&) { return v.data != nullptr; }
};

template <>
struct QueryItem<Entity> {
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = Entity;
  static bool matches(const Archetype&) { return true; }
  static Column* column(Archetype&) { return nullptr; }
  static Fetched fetch(const ColumnView&, const Entity* entities, std::uint32_t row, const QueryCtx&) {
    return entities[row];
  }
};

template <typename T>
struct QueryItem<With<T>> {
  static constexpr bool kFetch = false;
  static constexpr bool kRowFilter = false;
  static bool matches(const Archetype& a) { return a.has(type_id<T>()); }
  static Column* column(Archetype&) { return nullptr; }
};

template <typename T>
struct QueryItem<Without<T>> {
  static constexpr bool kFetch = false;
  static constexpr bool kRowFilter = false;
  static bool matches(const Archetype& a) { return !a.has(type_id<T>()); }
  static Column* column(Archetype&) { return nullptr; }
};

template <typename T>
struct QueryItem<Added<T>> : ComponentItem<T> {
  static constexpr bool kFetch = false;
  static constexpr bool kRowFilter = true;
  static const Tick* ticks(const ColumnView& v) { return v.added; }
  static bool row_ok(const ColumnView& v, std::uint32_t row, const QueryCtx& x) { return x.newer(v.added[row]); }
};

template <typename T>
struct QueryItem<Changed<T>> : ComponentItem<T> {
  static constexpr bool kFetch = false;
  static constexpr bool kRowFilter = true;
  static const Tick* ticks(const ColumnView& v) { return v.changed; }
  static bool row_ok(const ColumnView& v, std::uint32_t row, const QueryCtx& x) { return x.newer(v.changed[row]); }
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

// The tables one query type matches, with the column each item reads in them.
template <typename... Items>
struct QueryState final : QueryStateBase {
  struct Table {
    Archetype* archetype;
    std::array<Column*, sizeof...(Items)> columns;
  };
  std::vector<Table> tables;
  std::vector<std::int32_t> table_of;  // by archetype id: index in `tables`, or -1

  // Examines the tables made since the last call.
  void update(World& w) {
    for (auto id = static_cast<ArchetypeId>(table_of.size()); id < w.archetype_count(); ++id) {
      Archetype& a = w.archetype(id);
      if ((QueryItem<Items>::matches(a) && ...)) {
        table_of.push_back(static_cast<std::int32_t>(tables.size()));
        tables.push_back({&a, {QueryItem<Items>::column(a)...}});
      } else {
        table_of.push_back(-1);
      }
    }
  }
};

}  // namespace detail

template <typename... Items>
class Query {
  using Tuple = decltype(std::tuple_cat(std::declval<detail::FetchTuple<Items>>()...));
  static_assert(std::tuple_size_v<Tuple> > 0, "a query needs at least one item that yields a value");
  static constexpr bool kSingle = std::tuple_size_v<Tuple> == 1;
  static constexpr bool kRowFilter = (detail::QueryItem<Items>::kRowFilter || ...);
  static constexpr std::size_t kItems = sizeof...(Items);
  using State = detail::QueryState<Items...>;
  using Views = std::array<detail::ColumnView, kItems>;

 public:
  using Item = typename detail::Unwrap<Tuple>::type;
  using Optional = detail::QueryOptional<Item>;

  Query(World& world, Tick last_run, Tick this_run)
      : world_(&world), state_(&world.query_state<State>()), ctx_{last_run, this_run} {
    state_->update(world);
  }

  // Walks the tables and rows present when it reaches them. Structural changes
  // during a walk (only possible through World directly) may skip or repeat
  // entities but never run past the end: a table whose epoch changed is read again.
  class iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = Item;

    iterator() = default;
    Item operator*() const { return make(views_, entities_, row_, ctx_); }
    iterator& operator++() {
      ++row_;
      if (row_ < rows_ && archetype_->epoch() == epoch_ && row_ok(views_, row_, ctx_)) return *this;
      settle();
      return *this;
    }
    bool operator==(const iterator& o) const {
      if (at_end() || o.at_end()) return at_end() == o.at_end();
      return table_ == o.table_ && row_ == o.row_;
    }

   private:
    friend class Query;
    iterator(const State* state, detail::QueryCtx ctx, std::uint32_t tables)
        : state_(state), ctx_(ctx), tables_(tables) {
      if (table_ < tables_) enter();
      settle();
    }
    bool at_end() const { return table_ >= tables_; }
    void enter() {
      archetype_ = state_->tables[table_].archetype;
      row_ = 0;
      rows_ = archetype_->size();
      read_table();
    }
    // Reads the table's pointers again; rows that left it are not visited.
    void read_table() {
      const auto& columns = state_->tables[table_].columns;
      for (std::size_t i = 0; i < kItems; ++i) views_[i] = detail::view_of(columns[i]);
      entities_ = archetype_->entities();
      rows_ = std::min(rows_, archetype_->size());
      epoch_ = archetype_->epoch();
    }
    // Stays on a row that exists and passes the filters, or moves to the next one.
    void settle() {
      while (table_ < tables_) {
        if (archetype_->epoch() != epoch_) read_table();
        if constexpr (kRowFilter) skip_blocks();
        for (; row_ < rows_; ++row_) {
          if (row_ok(views_, row_, ctx_)) return;
        }
        if (++table_ < tables_) enter();
      }
    }
    // Change filters over a still table: the ticks of the first filter are tested
    // in blocks without an early exit (which the compiler vectorises) and blocks
    // where no row passes it are skipped whole.
    void skip_blocks() {
      constexpr std::uint32_t kBlock = 16;
      const Tick* ticks = first_filter_ticks(views_, std::index_sequence_for<Items...>{});
      const Tick now = ctx_.this_run;
      const Tick since = ctx_.since_run;
      std::uint32_t row = row_;
      while (row + kBlock <= rows_) {
        const Tick* block = ticks + row;
        unsigned hits = 0;
        for (std::size_t k = 0; k < kBlock; ++k) hits |= static_cast<unsigned>(static_cast<Tick>(now - block[k]) < since);
        if (hits != 0) break;
        row += kBlock;
      }
      row_ = row;
    }

    const State* state_ = nullptr;
    detail::QueryCtx ctx_;
    const Archetype* archetype_ = nullptr;
    Views views_{};
    const Entity* entities_ = nullptr;
    std::uint64_t epoch_ = 0;
    std::uint32_t table_ = 0;
    std::uint32_t tables_ = 0;
    std::uint32_t row_ = 0;
    std::uint32_t rows_ = 0;
  };

  iterator begin() {
    state_->update(*world_);
    return iterator(state_, ctx_, static_cast<std::uint32_t>(state_->tables.size()));
  }
  iterator end() const { return iterator(); }

  // The item of one entity, if it matches.
  Optional get(Entity e) {
    const auto* table = table_of(e);
    if (!table) return Optional{};
    const Views views = views_of(*table);
    const std::uint32_t row = world_->location(e).row;
    if (!row_ok(views, row, ctx_)) return Optional{};
    return wrap(make(views, table->archetype->entities(), row, ctx_));
  }
  bool contains(Entity e) {
    const auto* table = table_of(e);
    return table && row_ok(views_of(*table), world_->location(e).row, ctx_);
  }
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
    if constexpr (kRowFilter) {
      for (auto it = begin(); it != end(); ++it) ++n;
    } else {
      state_->update(*world_);
      for (const auto& t : state_->tables) n += t.archetype->size();
    }
    return n;
  }
  bool empty() { return begin() == end(); }

 private:
  const typename State::Table* table_of(Entity e) {
    state_->update(*world_);
    const EntityLocation loc = world_->location(e);
    if (loc.archetype == kNoArchetype) return nullptr;
    const std::int32_t t = state_->table_of[loc.archetype];
    return t < 0 ? nullptr : &state_->tables[static_cast<std::size_t>(t)];
  }
  static Views views_of(const typename State::Table& table) {
    Views views;
    for (std::size_t i = 0; i < kItems; ++i) views[i] = detail::view_of(table.columns[i]);
    return views;
  }

  static bool row_ok(const Views& views, std::uint32_t row, const detail::QueryCtx& x) {
    if constexpr (kRowFilter) {
      return row_ok_impl(views, row, x, std::index_sequence_for<Items...>{});
    } else {
      return true;
    }
  }
  template <std::size_t... I>
  static bool row_ok_impl(const Views& views, std::uint32_t row, const detail::QueryCtx& x, std::index_sequence<I...>) {
    return (row_ok_one<I>(views[I], row, x) && ...);
  }
  template <std::size_t I>
  static bool row_ok_one(const detail::ColumnView& v, std::uint32_t row, const detail::QueryCtx& x) {
    using Q = detail::QueryItem<std::tuple_element_t<I, std::tuple<Items...>>>;
    if constexpr (Q::kRowFilter) {
      return Q::row_ok(v, row, x);
    } else {
      return true;
    }
  }

  template <std::size_t... I>
  static const Tick* first_filter_ticks(const Views& views, std::index_sequence<I...>) {
    const Tick* ticks = nullptr;
    ((ticks = ticks ? ticks : filter_ticks<I>(views[I])), ...);
    return ticks;
  }
  template <std::size_t I>
  static const Tick* filter_ticks(const detail::ColumnView& v) {
    using Q = detail::QueryItem<std::tuple_element_t<I, std::tuple<Items...>>>;
    if constexpr (Q::kRowFilter) {
      return Q::ticks(v);
    } else {
      return nullptr;
    }
  }

  static Optional wrap(Item item) {
    if constexpr (std::is_reference_v<Item>) {
      return &item;
    } else {
      return Optional(std::move(item));
    }
  }

  static Item make(const Views& views, const Entity* entities, std::uint32_t row, const detail::QueryCtx& x) {
    if constexpr (kSingle) {
      return std::get<0>(make_tuple(views, entities, row, x, std::index_sequence_for<Items...>{}));
    } else {
      return make_tuple(views, entities, row, x, std::index_sequence_for<Items...>{});
    }
  }
  template <std::size_t... I>
  static Tuple make_tuple(const Views& views, const Entity* entities, std::uint32_t row, const detail::QueryCtx& x,
                          std::index_sequence<I...>) {
    return std::tuple_cat(fetch_one<I>(views[I], entities, row, x)...);
  }
  template <std::size_t I>
  static auto fetch_one(const detail::ColumnView& v, const Entity* entities, std::uint32_t row,
                        const detail::QueryCtx& x) {
    using Q = detail::QueryItem<std::tuple_element_t<I, std::tuple<Items...>>>;
    if constexpr (Q::kFetch) {
      return std::tuple<typename Q::Fetched>(Q::fetch(v, entities, row, x));
    } else {
      return std::tuple<>{};
    }
  }

  World* world_;
  State* state_;
  detail::QueryCtx ctx_;
};

template <typename... Items>
Query<Items...> World::query() {
  return Query<Items...>(*this, last_change_tick_, change_tick_);
}

}  // namespace quarn::engine
