#pragma once
// The client's forecast of the server's site rules for a building ghost:
// water (open sea included), rivers, slope, trees (felled ones excepted),
// spacing to other buildings and to ore veins, in this order. It reads only
// data already at hand: an atlas tile or the river index not loaded yet makes
// the answer Unknown (the spot counts as invalid) and lists the tiles wanted.

#include <cstdint>
#include <vector>

#include "gameplay/buildings/buildings_types.hpp"
#include "gameplay/veins/veins_types.hpp"
#include "world/planet/tree_placement.hpp"
#include "world/rivers/river_index.hpp"

namespace quarn::game::buildings {

enum class SpotCheck : std::uint8_t { Ok, Water, River, Slope, Tree, Building, Vein, Unknown };

struct SpotInputs {
  const core::Atlas* atlas = nullptr;
  std::uint64_t world_seed = 0;
  // null with rivers_ready: no index could be had (the test passes).
  const plugins::rivers::ClientRiverIndex* rivers = nullptr;
  bool rivers_ready = true;
  const plugins::planet::FelledTrees* felled = nullptr;
  const BuildingRegistry* registry = nullptr;
  const BuildingAssets* assets = nullptr;
  const veins::VeinRegistry* veins = nullptr;
  std::vector<core::AtlasTileRequest>* wanted = nullptr;
};

inline constexpr double kTreeMargin = 0.6;
inline constexpr double kBuildingSpacing = 0.3;
inline constexpr double kVeinMargin = 2.0;
inline constexpr double kFineCellEdge = 1.2216239499524275;  // 12742 · (π/2) / 16384

// Whether the forest puts a tree in fine cell (face, i, j) with centre c:
// true/false, or nullopt while its atlas tiles are not loaded.
std::optional<bool> cell_has_tree(const SpotInputs& in, std::uint8_t face, std::uint32_t i, std::uint32_t j,
                                  const core::Vec3d& c);

// A tree cell centre within `reach` of n.
std::optional<bool> tree_within(const SpotInputs& in, const core::Vec3d& n, double reach);
// A building whose footprint and ours, with the spacing, reach n.
bool building_within(const SpotInputs& in, const core::Vec3d& n, double r);
// A vein nearer than `reach`.
bool vein_within(const veins::VeinRegistry& veins, const core::Vec3d& n, double reach);

SpotCheck check_spot(const SpotInputs& in, std::uint8_t kind, const core::Vec3d& at);

}  // namespace quarn::game::buildings
