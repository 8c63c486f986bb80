#pragma once
// Change ticks and the smart references that record writes.
//
// The world's change tick grows by one for every system run. A component or
// resource remembers the tick at which it was added and last changed; a system
// sees a change when that tick is newer than the tick of its own previous run.
//
// Ticks are 32-bit and they wrap (a table row's changed tick is usually stored
// as a one-byte mark, see TickMark): "newer" is judged by distances back from the observer's own tick. Every
// kCheckTickInterval ticks the world (and the app, for its systems) moves ticks
// older than kMaxTickAge up to that age, so no distance ever wraps; a value left
// alone that long reads as changed once, which is the safe side.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace quarn::engine {

using Tick = std::uint32_t;

inline constexpr Tick kCheckTickInterval = 518'400'000;
inline constexpr Tick kMaxTickAge = std::numeric_limits<Tick>::max() - (2 * kCheckTickInterval - 1);

// True when `tick` is more recent than `last_run`, both seen from `this_run`.
constexpr bool is_newer(Tick tick, Tick last_run, Tick this_run) {
  const Tick since_tick = std::min<Tick>(this_run - tick, kMaxTickAge);
  const Tick since_run = std::min<Tick>(this_run - last_run, kMaxTickAge);
  return since_run > since_tick;
}
// Moves a tick older than kMaxTickAge (seen from `now`) up to that age.
constexpr void clamp_tick(Tick& tick, Tick now) {
  if (now - tick > kMaxTickAge) tick = now - kMaxTickAge;
}

struct ComponentTicks {
  Tick added = 0;
  Tick changed = 0;
};

// A table row's changed tick is kept as a one-byte mark naming one of its
// column's recent write ticks (see Column), so that a write through Mut<T>
// stores one byte beside the value; kExactTick says the tick is stored in full.
// (A scoped enum rather than a char type, so that a mark store is not taken to
// alias the values around it.)
enum class TickMark : std::uint8_t {};
inline constexpr TickMark kExactTick{0};

// Where a value keeps its ticks: resources keep plain ticks (ValueTicks), table
// rows keep them in their column (RowTicks, in archetype.hpp).
struct ValueTicks {
  ComponentTicks* ticks = nullptr;
  Tick added() const { return ticks->added; }
  Tick changed() const { return ticks->changed; }
  void set_changed(Tick this_run) const { ticks->changed = this_run; }
};
struct RowTicks;

// Read access with change queries (`Ref<T>` in a query, `Res<T>` for resources).
template <typename T, typename Ticks>
class BasicRef {
 public:
  BasicRef() = default;
  BasicRef(const T* value, Ticks ticks, Tick last_run, Tick this_run)
      : value_(value), ticks_(ticks), last_run_(last_run), this_run_(this_run) {}

  explicit operator bool() const { return value_ != nullptr; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  const T& get() const { return *value_; }
  bool is_added() const { return is_newer(ticks_.added(), last_run_, this_run_); }
  bool is_changed() const { return is_newer(ticks_.changed(), last_run_, this_run_); }
  ComponentTicks ticks() const { return {ticks_.added(), ticks_.changed()}; }

 protected:
  const T* value_ = nullptr;
  Ticks ticks_{};
  Tick last_run_ = 0;
  Tick this_run_ = 0;
};

// Write access: any mutable dereference marks the value changed; read() and
// set_if_neq() let code look or write without a spurious change.
template <typename T, typename Ticks>
class BasicMut {
 public:
  BasicMut() = default;
  BasicMut(T* value, Ticks ticks, Tick last_run, Tick this_run)
      : value_(value), ticks_(ticks), last_run_(last_run), this_run_(this_run) {}

  explicit operator bool() const { return value_ != nullptr; }
  T& operator*() const { set_changed(); return *value_; }
  T* operator->() const { set_changed(); return value_; }
  const T& read() const { return *value_; }
  T& bypass_change_detection() const { return *value_; }
  void set_changed() const { ticks_.set_changed(this_run_); }
  bool is_added() const { return is_newer(ticks_.added(), last_run_, this_run_); }
  bool is_changed() const { return is_newer(ticks_.changed(), last_run_, this_run_); }

  // Writes only when the value differs; returns whether it wrote.
  template <typename U>
  bool set_if_neq(U&& v) const {
    if (*value_ == v) return false;
    *value_ = std::forward<U>(v);
    set_changed();
    return true;
  }

 protected:
  T* value_ = nullptr;
  Ticks ticks_{};
  Tick last_run_ = 0;
  Tick this_run_ = 0;
};

// A component in a query.
template <typename T>
using Ref = BasicRef<T, RowTicks>;
template <typename T>
using Mut = BasicMut<T, RowTicks>;

}  // namespace quarn::engine
