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
#include <cstring>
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

// One item's place in a table during a walk: pointers at the walk's row, set
// when the walk enters the table and whenever the table's epoch changes, then
// stepped row by row. Null: the table has no such column (a table with rows
// always has storage for its columns). `now` is the mark of the walk's tick,
// for items that write.
struct ColumnView {
  std::byte* at = nullptr;
  TickMark* mark = nullptr;
  const Column* column = nullptr;
  TickMark now{};

  void seek(std::uint32_t row) {
    if (!column) return;
    at = static_cast<std::byte*>(column->at(row));
    mark = column->marks() + row;
  }
  RowTicks ticks() const { return {column, mark, now}; }
  template <typename T>
  T* value() const {
    return reinterpret_cast<T*>(at);
  }
  template <typename T>
  void step() {
    at += sizeof(T);
    ++mark;
  }
};

// Whether no row in [row, row + kBlock) has a tick newer than the walk's last
// run. Without an early exit, which the compiler vectorises.
inline constexpr std::uint32_t kBlock = 16;
inline bool quiet_ticks(const Tick* ticks, const QueryCtx& x) {
  unsigned hits = 0;
  for (std::uint32_t k = 0; k < kBlock; ++k) hits |= static_cast<unsigned>(x.newer(ticks[k]));
  return hits == 0;
}

// How one item matches a table (matches), which column it reads there (column),
// whether a row passes (row_ok, for the change filters), what it yields (fetch)
// and how its place moves to the next row (step).
struct NoStep {
  static void step(ColumnView&) {}
};

template <typename T>
struct ComponentItem {
  static constexpr bool kWrites = false;
  static bool matches(const Archetype& a) { return a.has(type_id<T>()); }
  static Column* column(Archetype& a) { return a.column(type_id<T>()); }
  static void step(ColumnView& v) { v.step<T>(); }
};

template <typename T>
struct QueryItem : ComponentItem<T> {
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = const T&;
  static Fetched fetch(const ColumnView& v, const Entity*, std::uint32_t, const QueryCtx&) { return *v.value<T>(); }
};

template <typename T>
struct QueryItem<Mut<T>> : ComponentItem<T> {
  static constexpr bool kWrites = true;
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = Mut<T>;
  static Fetched fetch(const ColumnView& v, const Entity*, std::uint32_t, const QueryCtx& x) {
    return Mut<T>(v.value<T>(), v.ticks(), x.last_run, x.this_run);
  }
};

template <typename T>
struct QueryItem<Ref<T>> : ComponentItem<T> {
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = Ref<T>;
  static Fetched fetch(const ColumnView& v, const Entity*, std::uint32_t, const QueryCtx& x) {
    return Ref<T>(v.value<T>(), v.ticks(), x.last_run, x.this_run);
  }
};

template <typename T>
struct OptionalItem {
  static constexpr bool kWrites = false;
  static bool matches(const Archetype&) { return true; }
  static Column* column(Archetype& a) { return a.column(type_id<T>()); }
  static void step(ColumnView& v) {
    if (v.at) v.step<T>();
  }
};

template <typename T>
struct QueryItem<Opt<T>> : OptionalItem<T> {
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = const T*;
  static Fetched fetch(const ColumnView& v, const Entity*, std::uint32_t, const QueryCtx&) { return v.value<T>(); }
};

template <typename T>
struct QueryItem<Opt<Mut<T>>> : OptionalItem<T> {
  static constexpr bool kWrites = true;
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = Mut<T>;
  static Fetched fetch(const ColumnView& v, const Entity*, std::uint32_t, const QueryCtx& x) {
    if (!v.at) return {};
    return Mut<T>(v.value<T>(), v.ticks(), x.last_run, x.this_run);
  }
};

template <typename T>
struct QueryItem<Has<T>> : NoStep {
  static constexpr bool kWrites = false;
  static constexpr bool kFetch = true;
  static constexpr bool kRowFilter = false;
  using Fetched = bool;
  static bool matches(const Archetype&) { return true; }
  static Column* column(Archetype& a) { return a.column(type_id<T>()); }
  static Fetched fetch(const ColumnView& v, const Entity*, std::uint32_t, const QueryCtx&) { return v.column != nullptr; }
};

template <>
struct QueryItem<Entity> : NoStep {
  static constexpr bool kWrites = false;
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
struct QueryItem<With<T>> : NoStep {
  static constexpr bool kWrites = false;
  static constexpr bool kFetch = false;
  static constexpr bool kRowFilter = false;
  static bool matches(const Archetype& a) { return a.has(type_id<T>()); }
  static Column* column(Archetype&) { return nullptr; }
};

template <typename T>
struct QueryItem<Without<T>> : NoStep {
  static constexpr bool kWrites = false;
  static constexpr bool kFetch = false;
  static constexpr bool kRowFilter = false;
  static bool matches(const Archetype& a) { return !a.has(type_id<T>()); }
  static Column* column(Archetype&) { return nullptr; }
};

template <typename T>
struct QueryItem<Added<T>> : NoStep {
  static constexpr bool kWrites = false;
  static constexpr bool kFetch = false;
  static constexpr bool kRowFilter = true;
  static bool matches(const Archetype& a) { return a.has(type_id<T>()); }
  static Column* column(Archetype& a) { return a.column(type_id<T>()); }
  static bool row_ok(const ColumnView& v, std::uint32_t row, const QueryCtx& x) {
    return x.newer(v.column->added()[row]);
  }
  static bool quiet_block(const ColumnView& v, std::uint32_t row, const QueryCtx& x) {
    return quiet_ticks(v.column->added() + row, x);
  }
};

template <typename T>
struct QueryItem<Changed<T>> : NoStep {
  static constexpr bool kWrites = false;
  static constexpr bool kFetch = false;
  static constexpr bool kRowFilter = true;
  static bool matches(const Archetype& a) { return a.has(type_id<T>()); }
  static Column* column(Archetype& a) { return a.column(type_id<T>()); }
  static bool row_ok(const ColumnView& v, std::uint32_t row, const QueryCtx& x) {
    return x.newer(v.column->changed(row));
  }
  static bool quiet_block(const ColumnView& v, std::uint32_t row, const QueryCtx& x) {
    // Rows marked alike (written together, or all with their ticks in full) are
    // decided at once; others one by one.
    const Column& c = *v.column;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, c.marks() + row, sizeof low);
    std::memcpy(&high, c.marks() + row + 8, sizeof high);
    const auto first = static_cast<std::uint8_t>(low);
    const std::uint64_t alike = 0x0101010101010101u * first;
    if (low == alike && high == alike) {
      return first == 0 ? quiet_ticks(c.exact() + row, x) : !x.newer(c.marked()[first]);
    }
    unsigned hits = 0;
    for (std::uint32_t k = 0; k < kBlock; ++k) hits |= static_cast<unsigned>(x.newer(c.changed(row + k)));
    return hits == 0;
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
      step(views_);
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
    // No table: past the end. (A walk on a row has just read its table, so the
    // end test folds away in loops.)
    bool at_end() const { return archetype_ == nullptr; }
    void enter() {
      archetype_ = state_->tables[table_].archetype;
      row_ = 0;
      rows_ = archetype_->size();
      read_table();
    }
    // Reads the table's pointers again; rows that left it are not visited.
    void read_table() {
      views_ = views_at(state_->tables[table_], row_, ctx_);
      entities_ = archetype_->entities();
      rows_ = std::min(rows_, archetype_->size());
      epoch_ = archetype_->epoch();
    }
    // Stays on a row that exists and passes the filters, or moves to the next one.
    void settle() {
      while (archetype_) {
        if (archetype_->epoch() != epoch_) read_table();
        if constexpr (kRowFilter) {
          const std::uint32_t from = row_;
          skip_blocks();
          while (row_ < rows_ && !row_ok(views_, row_, ctx_)) ++row_;
          if (row_ != from) seek(views_, row_);
        }
        if (row_ < rows_) return;
        if (++table_ < tables_) {
          enter();
        } else {
          archetype_ = nullptr;
        }
      }
    }
    // Change filters over a still table: blocks of rows where none passes the
    // first filter are skipped whole.
    void skip_blocks() {
      std::uint32_t row = row_;
      while (row + detail::kBlock <= rows_ && first_filter_quiet(views_, row, ctx_)) row += detail::kBlock;
      row_ = row;
    }

    const State* state_ = nullptr;
    detail::QueryCtx ctx_;
    Archetype* archetype_ = nullptr;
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
    const std::uint32_t row = world_->location(e).row;
    const Views views = views_at(*table, row, ctx_);
    if (!row_ok(views, row, ctx_)) return Optional{};
    return wrap(make(views, table->archetype->entities(), row, ctx_));
  }
  bool contains(Entity e) {
    const auto* table = table_of(e);
    const std::uint32_t row = table ? world_->location(e).row : 0;
    return table && row_ok(views_at(*table, row, ctx_), row, ctx_);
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
  // Places for the items at a row of a table; items that write get the mark of
  // the walk's tick in their column.
  static Views views_at(const typename State::Table& table, std::uint32_t row, const detail::QueryCtx& x) {
    return views_at(table, row, x, std::index_sequence_for<Items...>{});
  }
  template <std::size_t... I>
  static Views views_at(const typename State::Table& table, std::uint32_t row, const detail::QueryCtx& x,
                        std::index_sequence<I...>) {
    return {view_at<I>(*table.archetype, table.columns[I], row, x)...};
  }
  template <std::size_t I>
  static detail::ColumnView view_at(Archetype& a, Column* c, std::uint32_t row, const detail::QueryCtx& x) {
    detail::ColumnView v{nullptr, nullptr, c};
    v.seek(row);
    if constexpr (detail::QueryItem<std::tuple_element_t<I, std::tuple<Items...>>>::kWrites) {
      if (c) v.now = a.mark_for(*c, x.this_run);
    }
    return v;
  }
  static void seek(Views& views, std::uint32_t row) {
    for (auto& v : views) v.seek(row);
  }
  static void step(Views& views) { step(views, std::index_sequence_for<Items...>{}); }
  template <std::size_t... I>
  static void step(Views& views, std::index_sequence<I...>) {
    (detail::QueryItem<std::tuple_element_t<I, std::tuple<Items...>>>::step(views[I]), ...);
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

  static constexpr std::size_t first_filter() {
    constexpr bool filters[] = {detail::QueryItem<Items>::kRowFilter...};
    std::size_t i = 0;
    while (!filters[i]) ++i;
    return i;
  }
  static bool first_filter_quiet(const Views& views, std::uint32_t row, const detail::QueryCtx& x) {
    constexpr std::size_t kFirst = first_filter();
    using Q = detail::QueryItem<std::tuple_element_t<kFirst, std::tuple<Items...>>>;
    return Q::quiet_block(views[kFirst], row, x);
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
