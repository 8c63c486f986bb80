#pragma once
// Archetype tables. Every entity with the same set of component types sits in one
// table: one row per entity, one column per type, all columns in the same row
// order. Queries walk the tables whose types match, row by row, so components
// queried together are read side by side without per-entity lookups.
//
// A column is raw storage for one type plus its change ticks: the added tick of
// each row in full, and the changed tick as a one-byte mark naming one of the
// column's recent write ticks (or kExactTick, the tick then stored in full), so
// that a write through Mut<T> stores one byte. Rows move between tables when an
// entity gains or loses a component; values are moved with the type's relocate
// operation, or copied as bytes for trivially copyable types.
//
// Marks are handed out around a ring of two halves of kMarkHalf. Before the ring
// enters a half, the rows still marked from that half get their ticks in full,
// so a mark stays good while fewer than kMarkHalf newer ones are handed out after
// it. A system run writes with one mark, so this bounds how many runs a Mut<T>
// may be kept across, which no caller does.

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "quarn/engine/change.hpp"
#include "quarn/engine/component.hpp"
#include "quarn/engine/entity.hpp"

namespace quarn::engine {

using ArchetypeId = std::uint32_t;

inline constexpr std::uint8_t kMarkHalf = 32;

class Column {
 public:
  explicit Column(const ComponentInfo& info) : info_(&info), size_(info.size) {}

  const ComponentInfo& info() const { return *info_; }
  TypeId type() const { return info_->id; }
  void* at(std::uint32_t row) const { return data_ + std::size_t{row} * size_; }
  std::byte* data() const { return data_; }
  template <typename T>
  T* values() const {
    return reinterpret_cast<T*>(data_);
  }
  Tick* added() const { return added_; }
  TickMark* marks() const { return marks_; }
  // Changed ticks of rows whose mark is kExactTick.
  Tick* exact() const { return changed_; }
  // The tick each mark names.
  const Tick* marked() const { return marked_.data(); }
  Tick changed(std::uint32_t row) const {
    const TickMark m = marks_[row];
    return m == kExactTick ? changed_[row] : marked_[static_cast<std::uint8_t>(m)];
  }

 private:
  friend class Archetype;
  const ComponentInfo* info_;
  std::size_t size_;
  std::byte* data_ = nullptr;
  Tick* added_ = nullptr;  // added_ and changed_ share one allocation
  Tick* changed_ = nullptr;
  TickMark* marks_ = nullptr;
  std::array<Tick, 2 * kMarkHalf + 1> marked_{};  // by mark; [0] unused
  std::uint8_t latest_ = 0;  // the mark handed out last; 0 before the first
};

// The ticks of one table row, for Ref<T> and Mut<T>: a write stores the mark of
// the writer's tick, `now`.
struct RowTicks {
  const Column* column = nullptr;
  TickMark* mark = nullptr;
  TickMark now{};

  std::uint32_t row() const { return static_cast<std::uint32_t>(mark - column->marks()); }
  Tick added() const { return column->added()[row()]; }
  Tick changed() const { return column->changed(row()); }
  void set_changed(Tick) const { *mark = now; }
};

class Archetype {
 public:
  // `infos` sorted by type id, without duplicates.
  Archetype(ArchetypeId id, std::vector<const ComponentInfo*> infos);
  ~Archetype();
  Archetype(const Archetype&) = delete;
  Archetype& operator=(const Archetype&) = delete;

  ArchetypeId id() const { return id_; }
  const std::vector<TypeId>& types() const { return types_; }
  std::uint32_t size() const { return size_; }
  // Changes whenever rows may have moved or the storage was reallocated, so that
  // a walk holding raw pointers into the table knows to read them again. (Not
  // the type of a tick: a tick write cannot be taken for a change of it.)
  std::uint64_t epoch() const { return epoch_; }
  Entity entity(std::uint32_t row) const { return entities_[row]; }
  const Entity* entities() const { return entities_; }

  // The column index of a type, or -1.
  int find(TypeId t) const;
  bool has(TypeId t) const { return find(t) >= 0; }
  Column* column(TypeId t) {
    const int i = find(t);
    return i < 0 ? nullptr : &columns_[static_cast<std::size_t>(i)];
  }
  const Column* column(TypeId t) const {
    const int i = find(t);
    return i < 0 ? nullptr : &columns_[static_cast<std::size_t>(i)];
  }
  // The column of a type the table has.
  Column& column_of(TypeId t) {
    const int i = find(t);
    assert(i >= 0 && "the table has this type");
    return columns_[static_cast<std::size_t>(i)];
  }
  std::size_t column_count() const { return columns_.size(); }
  Column& column_at(std::size_t i) { return columns_[i]; }
  const Column& column_at(std::size_t i) const { return columns_[i]; }

  void reserve(std::uint32_t rows);
  // Rows appended in bulk: after reserve(), the caller constructs the values of
  // rows from size() on and sets their entities here, then commits the new size.
  Entity* entities_to_fill() { return entities_; }
  void commit_rows(std::uint32_t size) {
    assert(size >= size_ && size <= capacity_);
    size_ = size;
  }
  // Appends a row for e and returns it; its values are for the caller to construct.
  std::uint32_t push_row(Entity e) {
    if (size_ == capacity_) grow(size_ + 1);
    entities_[size_] = e;
    return size_++;
  }
  // The mark naming `tick` in a column of this table, handed out when new.
  TickMark mark_for(Column& c, Tick tick) {
    if (c.latest_ != 0 && c.marked_[c.latest_] == tick) return TickMark{c.latest_};
    return next_mark(c, tick);
  }
  // Sets the ticks of one column at a row, as for a value just placed there.
  void stamp(Column& c, std::uint32_t row, Tick tick) {
    c.added_[row] = tick;
    c.marks_[row] = mark_for(c, tick);
  }
  // Sets the ticks of one column at rows [first, end) as stamp() does, with
  // `mark` naming `tick` (from mark_for).
  void stamp_rows(Column& c, std::uint32_t first, std::uint32_t end, Tick tick, TickMark mark);
  // Marks a row's value changed at `tick`.
  void mark_changed(Column& c, std::uint32_t row, Tick tick) { c.marks_[row] = mark_for(c, tick); }

  // Moves row r of `from` to a new row of `to` and returns that row. Values of
  // types both tables have move across with their ticks; values `to` lacks are
  // destroyed. Columns only `to` has are left for the caller to construct.
  // `moved` is the entity that now sits at row r of `from` (null when r was last).
  static std::uint32_t move_row(Archetype& from, std::uint32_t r, Archetype& to, Entity& moved);

  // Destroys row r and moves the last row into its place; returns the entity now
  // at r (null when r was the last row).
  Entity erase_row(std::uint32_t r);

  // Destroys the given rows (distinct, any order; the vector is reordered).
  // on_move(entity, row) is called for each remaining entity whose row changed.
  // Many rows are removed by one compacting pass, a few by filling each hole.
  template <typename OnMove>
  void erase_rows(std::vector<std::uint32_t>& rows, OnMove&& on_move);

  // Destroys rows [first, end); as erase_rows otherwise (`scratch` is for its
  // row list). A stretch that ends the table is cut off.
  template <typename OnMove>
  void erase_stretch(std::uint32_t first, std::uint32_t end, std::vector<std::uint32_t>& scratch, OnMove&& on_move) {
    assert(first <= end && end <= size_);
    if (end == size_) {
      ++epoch_;
      if (!trivial_) {
        for (std::uint32_t r = first; r < end; ++r) destroy_values(r);
      }
      size_ = first;
      return;
    }
    scratch.clear();
    for (std::uint32_t r = first; r < end; ++r) scratch.push_back(r);
    erase_rows(scratch, on_move);
  }

  // Moves ticks older than kMaxTickAge up to that age (see change.hpp).
  void clamp_ticks(Tick now);

  // Cached transitions to the table with one type added or removed.
  ArchetypeId add_edge(TypeId t) const { return find_edge(add_edges_, t); }
  ArchetypeId remove_edge(TypeId t) const { return find_edge(remove_edges_, t); }
  void set_add_edge(TypeId t, ArchetypeId to) { add_edges_.emplace_back(t, to); }
  void set_remove_edge(TypeId t, ArchetypeId to) { remove_edges_.emplace_back(t, to); }

 private:
  using Edges = std::vector<std::pair<TypeId, ArchetypeId>>;
  static ArchetypeId find_edge(const Edges& edges, TypeId t) {
    for (const auto& [type, to] : edges) {
      if (type == t) return to;
    }
    return kNoArchetype;
  }
  void grow(std::uint32_t min_capacity);
  TickMark next_mark(Column& c, Tick tick);
  void destroy_values(std::uint32_t row);
  // Moves row `from` into the empty row `to` of this table.
  void move_within(std::uint32_t from, std::uint32_t to);
  // Drops row r, whose values are gone, moving the last row into it.
  Entity fill_hole(std::uint32_t r);

  ArchetypeId id_;
  std::uint64_t epoch_ = 0;
  std::vector<TypeId> types_;
  std::vector<Column> columns_;  // never resized: Column addresses are stable
  Entity* entities_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  bool trivial_ = true;  // every column is trivially copyable
  Edges add_edges_;
  Edges remove_edges_;
  std::vector<std::uint64_t> dead_;  // scratch for erase_rows: one bit per row
};

template <typename OnMove>
void Archetype::erase_rows(std::vector<std::uint32_t>& rows, OnMove&& on_move) {
  if (rows.empty()) return;
  ++epoch_;
  if (!trivial_) {
    for (const auto r : rows) destroy_values(r);
  }
  if (rows.size() == size_) {
    size_ = 0;
    return;
  }
  // Holes are filled from the end, highest hole first, so that the row moved into
  // a hole is never one still to be removed.
  auto fill = [&](std::uint32_t r) {
    const Entity moved = fill_hole(r);
    if (!moved.is_null()) on_move(moved, r);
  };
  if (rows.size() <= 64) {
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const auto r : rows) fill(r);
    return;
  }
  dead_.assign((size_ + 63) / 64, 0);
  for (const auto r : rows) dead_[r / 64] |= std::uint64_t{1} << (r % 64);
  if (rows.size() * 4 < size_) {
    for (std::size_t w = dead_.size(); w-- > 0;) {
      for (std::uint64_t bits = dead_[w]; bits != 0;) {
        const int top = 63 - std::countl_zero(bits);
        bits &= ~(std::uint64_t{1} << top);
        fill(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(top)));
      }
    }
    return;
  }
  // Many holes: one pass that closes them all and keeps the order of the rest.
  std::uint32_t out = 0;
  for (std::uint32_t r = 0; r < size_; ++r) {
    if (dead_[r / 64] >> (r % 64) & 1) continue;
    if (r != out) {
      move_within(r, out);
      on_move(entities_[out], out);
    }
    ++out;
  }
  size_ = out;
}

}  // namespace quarn::engine
