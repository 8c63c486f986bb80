#pragma once
// The three enumerations the whole protocol shares: goods, building kinds and
// unit kinds. Each travels as its index and is written by its name in JSON.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/serial/codec.hpp"

namespace quarn::protocol {

enum class Resource : std::uint8_t {
  Clay, Stone, IronOre, Wood, Apples, Grapes, Fish, Cheese, Wheat, Rice,
  Maize, Meat, Olives, Vegetables, Straw, Hide, Wax, Fertilizer, FishOil,
};
inline constexpr std::size_t kResourceCount = 19;

enum class BuildingKind : std::uint8_t {
  Warehouse, House, TownHall, WallSegment, WatchTower, CerealField,
  Pasture, Orchard, OliveGrove, VegetableGarden, Vineyard, FishingPier,
};
inline constexpr std::size_t kBuildingKindCount = 12;

enum class UnitKind : std::uint8_t { Soldier, Villager, Scout };
inline constexpr std::size_t kUnitKindCount = 3;

// Names as JSON writes them, in index order.
extern const std::array<std::string_view, kResourceCount> kResourceNames;
extern const std::array<std::string_view, kBuildingKindCount> kBuildingKindNames;
extern const std::array<std::string_view, kUnitKindCount> kUnitKindNames;

template <typename E>
constexpr std::size_t index_of(E e) {
  return static_cast<std::size_t>(e);
}

std::string_view name(Resource r);
std::string_view name(BuildingKind k);
std::string_view name(UnitKind k);

std::optional<Resource> resource_from_index(std::size_t i);
std::optional<BuildingKind> building_kind_from_index(std::size_t i);
std::optional<UnitKind> unit_kind_from_index(std::size_t i);

std::optional<Resource> resource_from_name(std::string_view n);
std::optional<BuildingKind> building_kind_from_name(std::string_view n);
std::optional<UnitKind> unit_kind_from_name(std::string_view n);

// "Iron Ore", "Fish Oil": the name with a space where shown.
std::string_view display_name(Resource r);
// File stem of the kind's composite model ("town_hall").
std::string_view file_stem(BuildingKind k);
std::string_view display_name(BuildingKind k);
std::string_view description(BuildingKind k);
// Kinds that store goods (warehouse capacity applies to them).
bool is_store(BuildingKind k);
// Apples to Vegetables.
bool is_food(Resource r);
// Wheat, Rice, Maize: what a field's crop replaces.
bool is_cereal(Resource r);

// The display names without spaces, joined with ", ":
// "Clay, Stone, IronOre, …, Fertilizer, FishOil".
std::string resource_words();

}  // namespace quarn::protocol

namespace quarn::core::serial {
template <>
inline constexpr std::uint32_t kEnumCount<protocol::Resource> = 19;
template <>
inline constexpr std::uint32_t kEnumCount<protocol::BuildingKind> = 12;
template <>
inline constexpr std::uint32_t kEnumCount<protocol::UnitKind> = 3;
}  // namespace quarn::core::serial
