/*
 * Stores entities as dense rows over one column per component type, with added and changed ticks
 * beside each value. Removing a row moves the last one into the hole, and the entity that moved is
 * handed back so that its recorded row can be updated. A changed tick is held either in full in
 * changed_ or as a small mark that names an entry of the column's marked_ table. Growing and hole
 * filling both advance epoch_, since they move values in memory.
 */
#include "quarn/engine/archetype.hpp"

#include <cstring>
#include <new>

namespace quarn::engine {

namespace {

// Allocation and release must both use this value, as aligned operator delete needs the alignment
// given to operator new.
std::align_val_t column_alignment(const ComponentInfo& info) {
  return std::align_val_t{std::max(info.align, alignof(std::max_align_t))};
}

void relocate_value(const ComponentInfo& info, void* dst, void* src) {
  if (info.trivial) {
    std::memcpy(dst, src, info.size);
  } else {
    info.relocate(dst, src);
  }
}

}  // namespace

Archetype::Archetype(ArchetypeId id, std::vector<const ComponentInfo*> infos) : id_(id) {
  types_.reserve(infos.size());
  columns_.reserve(infos.size());
  for (const ComponentInfo* info : infos) {
    types_.push_back(info->id);
    columns_.emplace_back(*info);
    trivial_ = trivial_ && info->trivial;
  }
}

Archetype::~Archetype() {
  if (!trivial_) {
    for (std::uint32_t r = 0; r < size_; ++r) destroy_values(r);
  }
  for (Column& c : columns_) {
    ::operator delete(c.data_, column_alignment(*c.info_));
    // Frees the changed ticks too: changed_ points into the second half of this array.
    delete[] c.added_;
    delete[] c.marks_;
  }
  delete[] entities_;
}

// A binary search, so the constructor must be given its infos sorted by type id.
int Archetype::find(TypeId t) const {
  const auto it = std::lower_bound(types_.begin(), types_.end(), t);
  return it != types_.end() && *it == t ? static_cast<int>(it - types_.begin()) : -1;
}

void Archetype::reserve(std::uint32_t rows) {
  if (rows > capacity_) grow(rows);
}

void Archetype::grow(std::uint32_t min_capacity) {
  // At least doubles: from capacity 8, a request for 9 gives 16 and a request for 40 gives 40.
  const std::uint32_t capacity = std::max({min_capacity, capacity_ * 2, 8u});
  ++epoch_;
  for (Column& c : columns_) {
    const ComponentInfo& info = *c.info_;
    auto* data = static_cast<std::byte*>(::operator new(std::size_t{capacity} * info.size, column_alignment(info)));
    if (info.trivial) {
      if (size_ > 0) std::memcpy(data, c.data_, std::size_t{size_} * info.size);
    } else {
      for (std::uint32_t r = 0; r < size_; ++r) info.relocate(data + std::size_t{r} * info.size, c.at(r));
    }
    ::operator delete(c.data_, column_alignment(info));
    c.data_ = data;
    // Zeroed, so that rows copied whole never carry indeterminate ticks.
    auto* ticks = new Tick[std::size_t{capacity} * 2]();
    std::copy_n(c.added_, size_, ticks);
    std::copy_n(c.changed_, size_, ticks + capacity);
    delete[] c.added_;
    c.added_ = ticks;
    c.changed_ = ticks + capacity;
    auto* marks = new TickMark[capacity]();
    std::copy_n(c.marks_, size_, marks);
    delete[] c.marks_;
    c.marks_ = marks;
  }
  auto* entities = new Entity[capacity];
  std::copy_n(entities_, size_, entities);
  delete[] entities_;
  entities_ = entities;
  capacity_ = capacity;
}

void Archetype::destroy_values(std::uint32_t row) {
  for (Column& c : columns_) {
    if (!c.info_->trivial) c.info_->destroy(c.at(row));
  }
}

void Archetype::move_within(std::uint32_t from, std::uint32_t to) {
  for (Column& c : columns_) {
    relocate_value(*c.info_, c.at(to), c.at(from));
    c.added_[to] = c.added_[from];
    c.changed_[to] = c.changed_[from];
    c.marks_[to] = c.marks_[from];
  }
  entities_[to] = entities_[from];
}

// The value in row r must already be destroyed or moved out. With 5 rows and r = 1, row 4 moves to
// row 1 and its entity is returned; with r = 4 nothing moves and the result is null.
Entity Archetype::fill_hole(std::uint32_t r) {
  ++epoch_;
  const std::uint32_t last = --size_;
  if (r == last) return Entity::null();
  move_within(last, r);
  return entities_[r];
}

Entity Archetype::erase_row(std::uint32_t r) {
  destroy_values(r);
  return fill_hole(r);
}

void Archetype::stamp_rows(Column& c, std::uint32_t first, std::uint32_t end, Tick tick, TickMark mark) {
  if (end <= first) return;
  const std::size_t n = end - first;
  // The added ticks are filled by doubling copies: a plain loop of 4-byte stores
  // is several times slower over a long stretch.
  Tick* added = c.added_ + first;
  std::size_t done = std::min<std::size_t>(n, 16);
  std::fill_n(added, done, tick);
  // For n = 100 the filled length goes 16, 32, 64, 100. The step never exceeds done, so source and
  // target do not overlap.
  while (done < n) {
    const std::size_t step = std::min(done, n - done);
    std::memcpy(added + done, added, step * sizeof(Tick));
    done += step;
  }
  // The changed ticks are left unwritten, since the mark says where to find them. The count is in
  // bytes, which relies on a mark being one byte.
  std::memset(c.marks_ + first, static_cast<int>(mark), n);
}

// Marks run from 1 to 2 * kMarkHalf and then start again at 1. Before a half is reused, rows still
// marked from it get their tick written out, so no marked_ entry is overwritten while a row
// depends on it. Scanning rows once per half spreads that cost over kMarkHalf calls.
TickMark Archetype::next_mark(Column& c, Tick tick) {
  const auto m = static_cast<std::uint8_t>(c.latest_ == 2 * kMarkHalf ? 1 : c.latest_ + 1);
  if (m == 1 || m == kMarkHalf + 1) {
    // Entering a half: rows still marked from it keep their ticks in full.
    for (std::uint32_t r = 0; r < size_; ++r) {
      const auto k = static_cast<std::uint8_t>(c.marks_[r]);
      if (k >= m && k < m + kMarkHalf) {
        c.changed_[r] = c.marked_[k];
        c.marks_[r] = kExactTick;
      }
    }
  }
  c.marked_[m] = tick;
  c.latest_ = m;
  return TickMark{m};
}

void Archetype::clamp_ticks(Tick now) {
  for (Column& c : columns_) {
    for (std::uint32_t r = 0; r < size_; ++r) {
      clamp_tick(c.added_[r], now);
      // A marked row's tick lives in marked_, which is clamped below; its changed_ slot may be
      // stale.
      if (c.marks_[r] == kExactTick) clamp_tick(c.changed_[r], now);
    }
    for (Tick& t : c.marked_) clamp_tick(t, now);
  }
}

// Components that `to` lacks are destroyed, and columns found only in `to` get no value here, so
// the caller must construct them. `moved` receives the entity that now sits at row r of `from`, or
// null if r was the last row.
std::uint32_t Archetype::move_row(Archetype& from, std::uint32_t r, Archetype& to, Entity& moved) {
  const std::uint32_t row = to.push_row(from.entities_[r]);
  // Both type lists are sorted: walk them together.
  std::size_t j = 0;
  for (Column& c : from.columns_) {
    const TypeId t = c.info_->id;
    while (j < to.types_.size() && to.types_[j] < t) ++j;
    if (j < to.types_.size() && to.types_[j] == t) {
      Column& d = to.columns_[j];
      relocate_value(*c.info_, d.at(row), c.at(r));
      // Marks name ticks of their own column: the tick moves across in full.
      d.added_[row] = c.added_[r];
      d.changed_[row] = c.changed(r);
      d.marks_[row] = kExactTick;
    } else if (!c.info_->trivial) {
      c.info_->destroy(c.at(r));
    }
  }
  moved = from.fill_hole(r);
  return row;
}

}  // namespace quarn::engine
