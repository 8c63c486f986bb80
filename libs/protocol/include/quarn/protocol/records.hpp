#pragma once
// World-state records as the server keeps them, sent and saved with the same
// bytes: stocks, routes, units and their orders, buildings.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "quarn/core/serial/codec.hpp"
#include "quarn/protocol/kinds.hpp"
#include "quarn/protocol/types.hpp"

namespace quarn::protocol {

struct StockEntry {
  Resource resource = Resource::Clay;
  std::uint32_t amount = 0;
  bool operator==(const StockEntry&) const = default;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(resource, amount);
  }
};

// Ordered (resource, amount) pairs: costs, products, stores, loads. A resource
// may appear twice; arithmetic acts on its first entry.
using Stock = std::vector<StockEntry>;

// Where a unit walks: great-circle legs between points, from `depart` at
// `speed` (surface units per game second). Always at least one point.
struct Route {
  std::vector<Vec3d> points;
  double depart = 0.0;
  double speed = 0.0;
  bool operator==(const Route&) const = default;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(points, depart, speed);
  }
};

// What a client sees a unit doing.
enum class UnitActivity : std::uint8_t {
  Idle, Walking, Chopping, Mining, Digging, Gathering, Carrying, Unloading, Waiting, Working,
};

// A villager's work order; also a unit's current task in records and saves.
struct UnitOrder {
  struct Chop {
    std::optional<std::uint64_t> tree;
    bool operator==(const Chop&) const = default;
    template <typename Ar>
    void serialize(Ar& ar) {
      ar(tree);
    }
  };
  struct Mine {
    std::uint64_t vein = 0;
    bool operator==(const Mine&) const = default;
    template <typename Ar>
    void serialize(Ar& ar) {
      ar(vein);
    }
  };
  struct Build {
    std::uint64_t target = 0;
    bool operator==(const Build&) const = default;
    template <typename Ar>
    void serialize(Ar& ar) {
      ar(target);
    }
  };
  struct Work {
    std::uint64_t building = 0;
    std::uint8_t slot = 0;
    bool operator==(const Work&) const = default;
    template <typename Ar>
    void serialize(Ar& ar) {
      ar(building, slot);
    }
  };

  std::variant<Chop, Mine, Build, Work> value;

  UnitOrder() = default;
  template <typename T>
    requires std::is_constructible_v<decltype(value), T&&> && (!std::is_same_v<std::remove_cvref_t<T>, UnitOrder>)
  UnitOrder(T&& v) : value(std::forward<T>(v)) {}  // NOLINT(implicit)
  bool operator==(const UnitOrder&) const = default;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(value);
  }
};

struct UnitRecord {
  std::uint64_t id = 0;
  PlayerId owner{};
  UnitKind kind = UnitKind::Villager;
  Route route;
  UnitActivity activity = UnitActivity::Idle;
  Stock carried;
  std::optional<UnitOrder> task;
  bool operator==(const UnitRecord&) const = default;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(id, owner, kind, route, activity, carried, task);
  }
};

struct BuildingRecord {
  std::uint64_t id = 0;
  PlayerId owner{};
  BuildingKind kind = BuildingKind::Warehouse;
  Vec3d at{0.0};
  float yaw = 0.0f;
  std::vector<Vec3d> points;
  std::uint32_t health = 0;
  Stock contents;
  bool complete = false;
  Stock owed;
  std::optional<Resource> crop;
  float productivity = 1.0f;
  std::uint8_t level = 1;
  bool capital = false;
  bool operator==(const BuildingRecord&) const = default;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(id, owner, kind, at, yaw, points, health, contents, complete, owed, crop, productivity, level, capital);
  }
};

}  // namespace quarn::protocol

namespace quarn::core::serial {
template <>
inline constexpr std::uint32_t kEnumCount<protocol::UnitActivity> = 10;
}  // namespace quarn::core::serial
