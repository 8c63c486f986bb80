/*
 * Ties the resource, building and unit enums to their texts. The tables are indexed by enumerator
 * value, so their order is part of the contract: one moved row silently renames a kind. Lookups go
 * both ways, from enum to text by direct indexing and from a name or a raw index back to an
 * optional enum. Small predicates sort kinds into stores, food and cereals for the rest of the
 * game rules.
 */
#include "quarn/protocol/kinds.hpp"

namespace quarn::protocol {

// These spellings are what resource_from_name matches. Leaving out an entry still compiles and
// ends the array with an empty name, so a new resource must be added at the matching position.
const std::array<std::string_view, kResourceCount> kResourceNames = {
    "Clay",  "Stone", "IronOre", "Wood",       "Apples", "Grapes", "Fish", "Cheese",     "Wheat",   "Rice",
    "Maize", "Meat",  "Olives",  "Vegetables", "Straw",  "Hide",   "Wax",  "Fertilizer", "FishOil",
};

const std::array<std::string_view, kBuildingKindCount> kBuildingKindNames = {
    "Warehouse", "House",      "TownHall",        "WallSegment", "WatchTower", "CerealField",
    "Pasture",   "Orchard",    "OliveGrove",      "VegetableGarden", "Vineyard", "FishingPier",
};

const std::array<std::string_view, kUnitKindCount> kUnitKindNames = {"Soldier", "Villager", "Scout"};

namespace {

// All three views point at string literals, so they stay valid for the whole run.
struct BuildingText {
  std::string_view stem, display, description;
};

// Rows follow the order of kBuildingKindNames. The display text may differ from the lookup name:
// WallSegment is shown as "Palisade". Line breaks are set by hand inside the descriptions, so
// rewording one means breaking its lines again.
constexpr std::array<BuildingText, kBuildingKindCount> kBuildingTexts = {{
    {"warehouse", "Warehouse",
     "Resource depot. Villagers bring wood, stone and ore\nhere, and building sites draw materials from it."},
    {"house", "House", "Villager housing. Builders raise it with wood and\nstone taken from the warehouse."},
    {"town_hall", "Town Hall",
     "Heart of the settlement. Anchors the zone of influence,\nstores resources and marks out your territory."},
    {"wall_segment", "Palisade",
     "A stretch of the palisade. Starts as a building site:\nvillagers raise it with wood from the warehouse."},
    {"watch_tower", "Watchtower",
     "Watchtower of the ring wall. Alternates with the\npalisade stretches and strengthens the perimeter."},
    {"cereal_field", "Cereal Field",
     "Wheat, rice or maize depending on the site, plus straw.\nBest in the temperate band; in winter the field "
     "lies\nfallow and yields nothing."},
    {"pasture", "Pasture",
     "Grazing livestock: meat, cheese and hide. Thrives on\nhills and grassland at any latitude; in winter "
     "the\ngrass is gone and the yield collapses."},
    {"orchard", "Orchard",
     "Apple and pear trees: fruit and wax. Loves sheltered\nwoods and hills; fears frost, and bears nothing "
     "at\nhigh latitudes."},
    {"olive_grove", "Olive Grove",
     "Olive trees. Thrive on dry southern hills where little\nelse takes root, and are harvested across the "
     "turn of\nwinter; in cold damp ground they give nothing."},
    {"vegetable_garden", "Vegetable Garden",
     "Cabbages and root crops: vegetables and fertilizer.\nA modest yield, but it grows anywhere and YIELDS "
     "MORE\nUP NORTH — the garden that keeps an arctic town alive."},
    {"vineyard", "Vineyard",
     "Vines: grapes for the harvest (wine will come from a\nwinery). Wants sunny hills at middling latitudes; "
     "in\ndamp or frost it gives nothing."},
    {"fishing_pier", "Fishing Pier",
     "Fishing pier: fish and fish oil. It must stand on the\nwater, but it PRODUCES ALL YEAR at every "
     "latitude:\nwinter never stops it."},
}};

// Compares exactly, case included: "IronOre" is found at position 2 and becomes the enumerator
// with value 2, while "ironore" and "Iron Ore" give nullopt.
template <typename E, std::size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view n) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == n) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Checks the range before the cast, so a raw number cannot become an enum value without a name.
// With N = 3, index 2 passes and 3 is refused.
template <typename E, std::size_t N>
std::optional<E> from_index(std::size_t i) {
  if (i >= N) return std::nullopt;
  return static_cast<E>(i);
}

}  // namespace

// The index is not checked in these three, so the argument must be a real enumerator; raw numbers
// should come through the _from_index functions.
std::string_view name(Resource r) { return kResourceNames[index_of(r)]; }
std::string_view name(BuildingKind k) { return kBuildingKindNames[index_of(k)]; }
std::string_view name(UnitKind k) { return kUnitKindNames[index_of(k)]; }

std::optional<Resource> resource_from_index(std::size_t i) { return from_index<Resource, kResourceCount>(i); }
std::optional<BuildingKind> building_kind_from_index(std::size_t i) {
  return from_index<BuildingKind, kBuildingKindCount>(i);
}
std::optional<UnitKind> unit_kind_from_index(std::size_t i) { return from_index<UnitKind, kUnitKindCount>(i); }

std::optional<Resource> resource_from_name(std::string_view n) { return from_name<Resource>(kResourceNames, n); }
std::optional<BuildingKind> building_kind_from_name(std::string_view n) {
  return from_name<BuildingKind>(kBuildingKindNames, n);
}
std::optional<UnitKind> unit_kind_from_name(std::string_view n) { return from_name<UnitKind>(kUnitKindNames, n); }

// Only the two names made of joined words need a spaced form; the others are shown as they are in
// kResourceNames.
std::string_view display_name(Resource r) {
  switch (r) {
    case Resource::IronOre: return "Iron Ore";
    case Resource::FishOil: return "Fish Oil";
    default: return name(r);
  }
}

std::string_view file_stem(BuildingKind k) { return kBuildingTexts[index_of(k)].stem; }
std::string_view display_name(BuildingKind k) { return kBuildingTexts[index_of(k)].display; }
std::string_view description(BuildingKind k) { return kBuildingTexts[index_of(k)].description; }

bool is_store(BuildingKind k) { return k == BuildingKind::Warehouse || k == BuildingKind::TownHall; }

// Positions 4 to 13 run from Apples to Vegetables in kResourceNames. Inserting or moving a
// resource shifts this range, and with it what consume_food may eat.
bool is_food(Resource r) { return index_of(r) >= 4 && index_of(r) <= 13; }

// Names its members one by one, so it does not depend on their order.
bool is_cereal(Resource r) { return r == Resource::Wheat || r == Resource::Rice || r == Resource::Maize; }

std::string resource_words() {
  std::string out;
  for (std::size_t i = 0; i < kResourceCount; ++i) {
    if (i) out += ", ";
    for (char c : display_name(static_cast<Resource>(i))) {
      // Dropping spaces keeps each resource a single word, so "Iron Ore" is listed as "IronOre"
      // and can be typed as one argument of a command.
      if (c != ' ') out += c;
    }
  }
  return out;
}

}  // namespace quarn::protocol
