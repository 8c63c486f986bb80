/*
 * Converts a Balance to and from JSON. Writing walks the field lists through to_value and
 * record_value, which call each other down to scalars, stocks and maps. Reading parses text into a
 * Value, and Reader then fills a Balance by walking the same lists and stops at the first failure.
 * check_balance_ranges runs last, so a caller gets either a complete balance within its limits or
 * an error. The route given to Reader decides the wording of some errors, and only text input gets
 * a position in the message. receive_server_balance puts the result into the process-wide state.
 */
#include "quarn/protocol/balance/json.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "quarn/core/json/messages.hpp"
#include "quarn/core/log.hpp"
#include "quarn/protocol/balance/patch.hpp"
#include "quarn/protocol/balance/ranges.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/core/json/reader.hpp"
#include "quarn/core/json/writer.hpp"

namespace quarn::protocol::balance {

namespace json = core::json;
using json::Type;
using json::Value;

namespace {

// Each record lists its fields once, in declaration order; reading, writing
// and the name lists of messages all walk this list.
template <typename F> void fields(F&& f, Work& w) {
  f("chop_secs", w.chop_secs); f("mine_secs", w.mine_secs); f("dig_secs", w.dig_secs);
  f("gather_secs", w.gather_secs); f("unload_secs", w.unload_secs); f("wood_per_tree", w.wood_per_tree);
  f("carry_amount", w.carry_amount); f("build_load_secs", w.build_load_secs);
  f("build_work_secs", w.build_work_secs); f("build_carry", w.build_carry); f("tree_search_gu", w.tree_search_gu);
  f("tree_candidates_k", w.tree_candidates_k); f("tree_detour_tolerance", w.tree_detour_tolerance);
  f("warehouse_try_k", w.warehouse_try_k); f("next_site_search_gu", w.next_site_search_gu);
  f("resource_retry_secs", w.resource_retry_secs); f("warehouse_retry_secs", w.warehouse_retry_secs);
  f("supply_retry_secs", w.supply_retry_secs); f("site_retry_secs", w.site_retry_secs);
  f("retry_backoff_max_secs", w.retry_backoff_max_secs);
}
template <typename F> void fields(F&& f, Food& x) {
  f("per_villager_per_day", x.per_villager_per_day); f("variety_min_stock", x.variety_min_stock);
  f("morale_per_variety", x.morale_per_variety); f("starve_grace_days", x.starve_grace_days);
  f("starve_morale_penalty", x.starve_morale_penalty); f("starting", x.starting);
}
template <typename F> void fields(F&& f, Speeds& x) { f("run", x.run); f("walk", x.walk); }
template <typename F> void fields(F&& f, People& x) {
  f("starting_villagers", x.starting_villagers); f("max_units_per_player", x.max_units_per_player);
  f("max_scouts", x.max_scouts); f("scout_vision_gu", x.scout_vision_gu);
  f("walk_max_distance_gu", x.walk_max_distance_gu); f("speeds", x.speeds);
}
template <typename F> void fields(F&& f, Storage& x) {
  f("warehouse", x.warehouse); f("town_hall_per_level", x.town_hall_per_level);
}
template <typename F> void fields(F&& f, World& x) {
  f("night_production_factor", x.night_production_factor); f("tree_regrow_days", x.tree_regrow_days);
  f("live_hysteresis_real_secs", x.live_hysteresis_real_secs);
  f("bootstrap_rate_per_worker", x.bootstrap_rate_per_worker);
}
template <typename F> void fields(F&& f, BuildingParams& x) {
  f("build_cost", x.build_cost); f("max_health", x.max_health); f("worker_slots", x.worker_slots);
  f("housing", x.housing); f("produce_secs", x.produce_secs); f("outputs", x.outputs); f("inputs", x.inputs);
}
// Members that are records or maps are passed on like scalars; to_value and Reader::read then
// recurse into them by type. Adding a field to one of these lists makes it required on reading,
// because Reader refuses an object that lacks any listed name.
template <typename F> void fields(F&& f, Balance& x) {
  f("work", x.work); f("food", x.food); f("people", x.people); f("storage", x.storage); f("world", x.world);
  f("buildings", x.buildings);
}

template <typename R> constexpr std::string_view record_name();
template <> constexpr std::string_view record_name<Work>() { return "Work"; }
template <> constexpr std::string_view record_name<Food>() { return "Food"; }
template <> constexpr std::string_view record_name<Speeds>() { return "Speeds"; }
template <> constexpr std::string_view record_name<People>() { return "People"; }
template <> constexpr std::string_view record_name<Storage>() { return "Storage"; }
template <> constexpr std::string_view record_name<World>() { return "World"; }
template <> constexpr std::string_view record_name<BuildingParams>() { return "BuildingParams"; }
template <> constexpr std::string_view record_name<Balance>() { return "Balance"; }

// Runs the field list over a throwaway record just to collect the names. The views point at the
// string literals in the lists, so they stay valid after the record is gone.
template <typename R>
std::vector<std::string_view> field_names() {
  std::vector<std::string_view> names;
  R dummy{};
  fields([&](std::string_view n, auto&) { names.push_back(n); }, dummy);
  return names;
}

// Maps are classes too, so this trait is what keeps them out of the generic record handling in
// to_value and Reader.
template <typename T> struct IsMap : std::false_type {};
template <typename K, typename V> struct IsMap<std::map<K, V>> : std::true_type {};

template <typename K> std::span<const std::string_view> enum_names();
template <> std::span<const std::string_view> enum_names<Resource>() { return kResourceNames; }
template <> std::span<const std::string_view> enum_names<BuildingKind>() { return kBuildingKindNames; }
template <> std::span<const std::string_view> enum_names<UnitKind>() { return kUnitKindNames; }

// The position in the name table is cast straight to the enumerator, so each table must list its
// names in enumerator order, starting at value 0. The comparison is exact, including case.
template <typename K>
std::optional<K> enum_from_name(std::string_view n) {
  const auto names = enum_names<K>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == n) return static_cast<K>(i);
  }
  return std::nullopt;
}

// ---- writing ----

Value float_value(double d) { return std::isfinite(d) ? Value::from_double(d) : Value::null(); }
// JSON has no infinity or NaN, so those are written as null. Reader demands a number for such a
// field, which means a balance holding one can be written but not read back.
Value float_value(float f) { return std::isfinite(f) ? Value::from_float(f) : Value::null(); }

// Declared ahead because record_value calls it for each field and it calls record_value for nested
// records.
template <typename T>
Value to_value(const T& v);

template <typename R>
Value record_value(const R& r) {
  Value obj = Value::object();
  // The field lists take a mutable record so that reading can share them. The cast is sound
  // because this callback receives each field as const and changes nothing.
  fields([&](std::string_view n, const auto& field) { obj.add(std::string(n), to_value(field)); }, const_cast<R&>(r));
  return obj;
}

template <typename T>
Value to_value(const T& v) {
  // Types are tried from specific to general: whatever no branch names falls through to
  // record_value, so a new field type without a branch of its own fails to compile unless it has a
  // field list.
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    return float_value(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
    return Value::from_unsigned(v);
  } else if constexpr (std::is_same_v<T, Stock>) {
    // A stock becomes an array of [name, amount] pairs, not an object, so entry order and repeated
    // resources survive a round trip.
    Value arr = Value::array();
    for (const auto& e : v) {
      Value pair = Value::array();
      pair.push(Value::from_string(std::string(name(e.resource))));
      pair.push(Value::from_unsigned(e.amount));
      arr.push(std::move(pair));
    }
    return arr;
  } else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) {
    Value arr = Value::array();
    for (auto x : v) arr.push(Value::from_unsigned(x));
    return arr;
  } else if constexpr (IsMap<T>::value) {
    // std::map iterates in key order, so entries are added in enumerator order whatever order they
    // were inserted in.
    Value obj = Value::object();
    for (const auto& [k, rec] : v) obj.add(std::string(name(k)), record_value(rec));
    return obj;
  } else {
    return record_value(v);
  }
}

// ---- reading ----

enum class ReadRoute { Text, Value };

// Fills typed values from a parsed Value. Each read returns false after storing one message and
// offset, and callers return at once, so the stored failure is the first one met. The target may
// be partly filled by then and must be dropped, as both balance_from functions do.
class Reader {
 public:
  explicit Reader(ReadRoute route) : route_(route) {}

  // Returns false so that a check can record its error and leave in a single return statement.
  bool fail(std::string message, std::size_t offset) {
    message_ = std::move(message);
    offset_ = offset;
    return false;
  }
  // Positions as the text reader reports them: after a scalar, at the opening
  // bracket of a container.
  static std::size_t at(const Value& v) {
    return v.type == Type::Array || v.type == Type::Object ? v.begin : v.end;
  }
  bool text() const { return route_ == ReadRoute::Text; }
  const std::string& message() const { return message_; }
  std::size_t offset() const { return offset_; }

  bool read(const Value& v, double& out) {
    if (!v.is_number()) return fail(json::invalid_type(v, "f64"), at(v));
    out = v.as_double();
    return true;
  }

  bool read(const Value& v, float& out) {
    if (!v.is_number()) return fail(json::invalid_type(v, "f32"), at(v));
    out = static_cast<float>(v.as_double());
    // Beyond single precision the value would become infinite, which no
    // balance text can carry back.
    if (!std::isfinite(out)) return fail(json::invalid_value(v, "f32"), at(v));
    return true;
  }

  template <typename U>
    requires std::is_same_v<U, std::uint32_t> || std::is_same_v<U, std::uint64_t>
  bool read(const Value& v, U& out) {
    constexpr std::string_view expected = std::is_same_v<U, std::uint32_t> ? "u32" : "u64";
    // Negative numbers are tested first so they are reported as a bad value and not as a wrong
    // type. For u32, 4294967295 is accepted and 4294967296 is refused by the limit check below.
    if (v.type == Type::Negative) return fail(json::invalid_value(v, expected), at(v));
    if (v.type != Type::Unsigned) return fail(json::invalid_type(v, expected), at(v));
    if (v.u > std::numeric_limits<U>::max()) return fail(json::invalid_value(v, expected), at(v));
    out = static_cast<U>(v.u);
    return true;
  }

  // Accepts a plain name, or an object whose single key is the name and whose value is null, such
  // as {"x": null} for a variant called x.
  template <typename K>
  bool read_enum(const Value& v, K& out) {
    const auto names = enum_names<K>();
    if (v.is_string()) {
      const auto k = enum_from_name<K>(v.string);
      if (!k) return fail(json::unknown_variant(v.string, names), v.end);
      out = *k;
      return true;
    }
    if (v.is_object()) {
      // The routes differ in order on purpose. A Value with several members is refused here for
      // its size, while text goes on, so a bad name or a non-null value in the first member is
      // reported before the surplus members are.
      if (v.members.empty() || (!text() && v.members.size() > 1)) {
        if (text()) return fail("expected value", v.begin + 2);
        return fail(json::invalid_value(v, "map with a single key"), at(v));
      }
      const auto& m = v.members.front();
      const auto k = enum_from_name<K>(m.key);
      if (!k) return fail(json::unknown_variant(m.key, names), m.key_end);
      if (!m.value.is_null()) return fail(json::invalid_type(m.value, "unit"), at(m.value));
      if (v.members.size() > 1) return fail("expected value", m.value.end + 1);
      out = *k;
      return true;
    }
    if (text()) return fail("expected value", v.begin + 1);
    return fail(json::invalid_type(v, "string or map"), at(v));
  }

  // Array elements beyond what a fixed-size form takes.
  bool too_long(const Value& arr) {
    // Reads the last item, so the array must not be empty. Both callers get here only after
    // finding more elements than they take.
    if (text()) return fail("trailing characters", arr.items.back().begin + 1);
    return fail(json::invalid_length(arr.items.size(), "fewer elements in array"), arr.end);
  }

  // Checks follow element order: a pair holding only an unknown name is reported for the name, not
  // for its length. Repeated resources are kept as separate entries and are not summed.
  bool read(const Value& v, Stock& out) {
    if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"), at(v));
    out.clear();
    for (const auto& pair : v.items) {
      if (!pair.is_array()) return fail(json::invalid_type(pair, "a tuple of size 2"), at(pair));
      StockEntry e;
      if (pair.items.empty()) return fail(json::invalid_length(0, "a tuple of size 2"), pair.end);
      if (!read_enum(pair.items[0], e.resource)) return false;
      if (pair.items.size() < 2) return fail(json::invalid_length(1, "a tuple of size 2"), pair.end);
      if (!read(pair.items[1], e.amount)) return false;
      if (pair.items.size() > 2) return too_long(pair);
      out.push_back(e);
    }
    return true;
  }

  bool read(const Value& v, std::vector<std::uint32_t>& out) {
    if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"), at(v));
    out.clear();
    for (const auto& item : v.items) {
      // The element is appended first and then read in place, so a failed read leaves a zero at
      // the end of the list.
      if (!read(item, out.emplace_back())) return false;
    }
    return true;
  }

  // Kinds that are absent are no error; the map simply has no entry and lookups deal with that. A
  // repeated kind is still read in full each time, so a mistake in the earlier entry fails even
  // though the later one would replace it.
  template <typename K, typename R>
  bool read(const Value& v, std::map<K, R>& out) {
    if (!v.is_object()) return fail(json::invalid_type(v, "a map"), at(v));
    out.clear();
    for (const auto& m : v.members) {
      const auto k = enum_from_name<K>(m.key);
      if (!k) return fail(json::unknown_variant(m.key, enum_names<K>()), m.key_end);
      R rec{};
      if (!read(m.value, rec)) return false;
      out[*k] = std::move(rec);  // a kind given twice keeps its later entry
    }
    return true;
  }

  // Takes a record as an object in any key order, or as an array in declaration order. For Speeds,
  // [4, 2] sets run to 4 and walk to 2, while [4] fails with a length error that mentions 2
  // elements.
  template <typename R>
    requires std::is_class_v<R> && (!IsMap<R>::value)
  bool read(const Value& v, R& out) {
    // Built once for each record type, on first use.
    static const auto names = field_names<R>();
    const std::size_t n = names.size();
    if (v.is_object()) {
      std::vector<bool> seen(n, false);
      for (const auto& m : v.members) {
        std::size_t idx = n;
        for (std::size_t k = 0; k < n; ++k) {
          if (names[k] == m.key) idx = k;
        }
        if (idx == n) return fail(json::unknown_field(m.key, names), m.key_end);
        if (seen[idx]) return fail(json::duplicate_field(m.key), m.key_end);
        seen[idx] = true;
        if (!read_field(out, idx, m.value)) return false;
      }
      // Checked after all members are read, so an unknown, repeated or malformed member is
      // reported before a missing one. Among missing fields the first in declaration order is
      // named.
      for (std::size_t k = 0; k < n; ++k) {
        if (!seen[k]) return fail(json::missing_field(names[k]), v.end);
      }
      return true;
    }
    if (v.is_array()) {
      for (std::size_t k = 0; k < n; ++k) {
        // The length is tested inside the loop so that an invalid early element is reported ahead
        // of the array being too short.
        if (k >= v.items.size()) {
          return fail(json::invalid_length(v.items.size(), fmt::format("struct {} with {} elements",
                                                                       record_name<R>(), n)),
                      v.end);
        }
        if (!read_field(out, k, v.items[k])) return false;
      }
      if (v.items.size() > n) return too_long(v);
      return true;
    }
    return fail(json::invalid_type(v, fmt::format("struct {}", record_name<R>())), at(v));
  }

 private:
  // Fields have different types and cannot be indexed directly, so the whole list is walked and
  // only the one whose count matches is read. An index past the end would read nothing and return
  // true; the callers keep it below the number of names.
  template <typename R>
  bool read_field(R& rec, std::size_t index, const Value& v) {
    std::size_t k = 0;
    bool ok = true;
    fields(
        [&](std::string_view, auto& field) {
          if (k++ == index) ok = read(v, field);
        },
        rec);
    return ok;
  }

  ReadRoute route_;
  std::string message_;
  std::size_t offset_ = 0;
};

}  // namespace

// The canonical form gives patching and comparison one common shape. balance_to_json leaves that
// step out, so its members are added in declaration order.
Value balance_to_value(const Balance& b) {
  Value v = to_value(b);
  json::canonicalize(v);
  return v;
}

core::Result<Balance> balance_from_value(const Value& v) {
  Reader r(ReadRoute::Value);
  Balance b;
  if (!r.read(v, b)) return core::Error(r.message());
  if (auto st = check_balance_ranges(b); !st) return std::move(st).error();
  return b;
}

// Syntax is checked first, then shape, then ranges. The first two errors end with a position in
// the text; a range error carries the field path instead.
core::Result<Balance> balance_from_json_text(std::string_view text) {
  Value v;
  json::SyntaxError syntax;
  if (!json::parse(text, v, syntax)) return core::Error(syntax.message + json::position_suffix(text, syntax.offset));
  Reader r(ReadRoute::Text);
  Balance b;
  if (!r.read(v, b)) return core::Error(r.message() + json::position_suffix(text, r.offset()));
  if (auto st = check_balance_ranges(b); !st) return std::move(st).error();
  return b;
}

core::Result<Balance> read_server_balance(std::string_view text) {
  auto b = balance_from_json_text(text);
  if (!b) return core::Error(fmt::format("taratura illeggibile: {}", b.error().message()));
  return b;
}

// On unreadable text the current balance stays as it was and the result is false. True means the
// text was accepted, not that it took effect, since set_server_balance ignores it when the server
// runs in this process.
bool receive_server_balance(std::string_view text) {
  auto b = read_server_balance(text);
  if (!b) {
    core::tagged("net", "taratura del server illeggibile: {}", b.error().message());
    return false;
  }
  // Counted before the next statement moves the balance away.
  const auto off_default = balance_diff(default_balance(), *b).size();
  set_server_balance(std::move(*b));
  if (off_default > 0) fmt::print("[net] taratura del server: {} valori fuori default\n", off_default);
  return true;
}

std::string balance_to_json(const Balance& b) { return json::write_pretty(to_value(b)); }

}  // namespace quarn::protocol::balance
