#pragma once
// Change ticks and the smart references that record writes.
//
// The world's change tick grows by one for every system run. A component or
// resource remembers the tick at which it was added and last changed; a system
// sees a change when that tick is newer than the tick of its own previous run.
//
// Ticks are 32-bit, so that a write costs four bytes beside the value, and they
// wrap: "newer" is judged by distances back from the observer's own tick. Every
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

// Read access with change queries (`Ref<T>` in a query, `Res<T>` for resources).
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(const T* value, const ComponentTicks* ticks, Tick last_run, Tick this_run)
      : Ref(value, &ticks->added, &ticks->changed, last_run, this_run) {}
  Ref(const T* value, const Tick* added, const Tick* changed, Tick last_run, Tick this_run)
      : value_(value), added_(added), changed_(changed), last_run_(last_run), this_run_(this_run) {}

  explicit operator bool() const { return value_ != nullptr; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  const T& get() const { return *value_; }
  bool is_added() const { return is_newer(*added_, last_run_, this_run_); }
  bool is_changed() const { return is_newer(*changed_, last_run_, this_run_); }
  ComponentTicks ticks() const { return {*added_, *changed_}; }

 protected:
  const T* value_ = nullptr;
  const Tick* added_ = nullptr;
  const Tick* changed_ = nullptr;
  Tick last_run_ = 0;
  Tick this_run_ = 0;
};

// Write access: any mutable dereference marks the value changed; read() and
// set_if_neq() let code look or write without a spurious change.
template <typename T>
class Mut {
 public:
  Mut() = default;
  Mut(T* value, ComponentTicks* ticks, Tick last_run, Tick this_run)
      : Mut(value, &ticks->added, &ticks->changed, last_run, this_run) {}
  Mut(T* value, const Tick* added, Tick* changed, Tick last_run, Tick this_run)
      : value_(value), added_(added), changed_(changed), last_run_(last_run), this_run_(this_run) {}

  explicit operator bool() const { return value_ != nullptr; }
  T& operator*() const { set_changed(); return *value_; }
  T* operator->() const { set_changed(); return value_; }
  const T& read() const { return *value_; }
  T& bypass_change_detection() const { return *value_; }
  void set_changed() const { *changed_ = this_run_; }
  bool is_added() const { return is_newer(*added_, last_run_, this_run_); }
  bool is_changed() const { return is_newer(*changed_, last_run_, this_run_); }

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
  const Tick* added_ = nullptr;
  Tick* changed_ = nullptr;
  Tick last_run_ = 0;
  Tick this_run_ = 0;
};

}  // namespace quarn::engine
