#pragma once
// Tree placement of a chunk: one possible tree per fine cell (16384 per face
// edge), its id the cell id. Whether a cell holds a tree, where exactly, how
// it is turned and which model it shows follow from the world seed and the
// cell id alone, so every client (and the trees feature's own tests) agrees.
// Felled trees are named by the same ids.
//
// The inputs that other features own are plain values handed in by shared
// pointer: the trees feature fills TreeCatalog once its models load and keeps
// FelledTrees (each membership test takes its shared lock alone, so the frame's
// writer never waits for a chunk scan); the veins
// feature builds a VeinPointIndex when its generation finishes. Until the
// catalogue exists no chunk gets trees. Pure apart from those reads; runs on
// the chunk build tasks.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "world/rivers/river_index.hpp"
#include "quarn/core/atlas.hpp"

namespace quarn::plugins::planet {

// Chunks of coarser levels carry no trees.
inline constexpr std::uint8_t kMinTreeLevel = 8;

struct TreeInstance {
  std::uint64_t id = 0;        // fine cell id
  core::Vec3f position{0.0f};  // on the shaped surface, planet units
  core::Vec3f up{0.0f};
  core::Vec3f forward{0.0f};
  float scale = 1.0f;
  std::int16_t model = 0;
  std::int16_t variant = 0;  // shown in winter when flag is 0
  std::uint8_t flag = 0;
};

struct TreeModelInfo {
  std::uint8_t flag = 0;      // copied into each instance
  std::uint8_t selector = 0;  // 0: first variant list, else the second
};

// What the placement needs of the loaded tree models. Every index in the
// kind lists lies inside `models`.
struct TreeCatalog {
  std::vector<TreeModelInfo> models;
  std::array<std::vector<std::int16_t>, 3> kinds;
  std::array<std::vector<std::int16_t>, 2> variants;
};

// The felled trees the client keeps, at most. A felled tree grows back after
// World::tree_regrow_days (20 days in the balance), so the felled trees of a
// world are those of the last 20 days; even every one of a player's
// People::max_units_per_player (50,000) units felling a tree a day leaves a
// million felled at a time, more than any view of an honest world holds.
inline constexpr std::size_t kMaxFelledTrees = 50'000 * 20;

// Felled tree ids, shared by the frame (writer) and the chunk tasks (readers).
struct FelledTrees {
  bool contains(std::uint64_t id) const {
    std::shared_lock lock(mutex);
    return ids.contains(id);
  }
  std::size_t size() const {
    std::shared_lock lock(mutex);
    return ids.size();
  }
  // One change under the write lock: a reset first, then regrowths, then
  // fellings, up to kMaxFelledTrees; returns the new ids dropped past it.
  std::size_t apply(bool reset, std::span<const std::uint64_t> regrown, std::span<const std::uint64_t> felled) {
    std::unique_lock lock(mutex);
    if (reset) ids.clear();
    for (std::uint64_t id : regrown) ids.erase(id);
    std::size_t dropped = 0;
    for (std::uint64_t id : felled) {
      if (ids.size() < kMaxFelledTrees) {
        ids.insert(id);
      } else if (!ids.contains(id)) {
        ++dropped;
      }
    }
    return dropped;
  }

 private:
  mutable std::shared_mutex mutex;
  std::unordered_set<std::uint64_t> ids;
};

inline constexpr std::uint32_t kVeinCellsPerEdge = 626;

// Vein positions bucketed by vein cell (626 per face edge).
struct VeinPointIndex {
  std::vector<core::Vec3d> points;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells;
};
std::uint64_t vein_cell_key(const core::Vec3d& d);
VeinPointIndex build_vein_point_index(std::span<const core::Vec3d> vein_positions);

struct TreeInputs {
  const core::Atlas* atlas = nullptr;
  std::uint64_t world_seed = 0;
  std::shared_ptr<const TreeCatalog> catalog;  // null: models not loaded yet
  std::shared_ptr<const FelledTrees> felled;   // may be null
  const rivers::ClientRiverIndex* rivers = nullptr;
  std::shared_ptr<const VeinPointIndex> veins;      // null: veins not generated yet
  std::atomic<bool>* first_layer_logged = nullptr;  // for the one "[alberi]" line
};

struct TreeParams {
  core::Vec3f camera{0.0f};
  std::uint64_t tree_budget = 0;
  float tree_scale = 1.0f;
  float season_cosine = 0.0f;
  float foliage_range = 0.0f;
};

struct TreeLayer {
  std::vector<TreeInstance> trees;
  bool winter = false;
};

std::uint64_t tree_seed(std::uint64_t world_seed);
// Whether the cell's random draw keeps a tree at this density; `z2` gets the
// draw for the later steps.
bool tree_draw_accepts(std::uint64_t seed, std::uint64_t cell, float density, std::uint64_t* z2 = nullptr);

// Which kind list (0 first, 1 second, 2 third) a tree of this biome class
// takes for its draw t in [0, 1).
int tree_kind(std::uint8_t biome_class, double t);

// `positions` are the chunk grid's shaped vertex positions (planet units),
// `directions` their unit directions, both 4225 in grid order.
std::optional<TreeLayer> place_chunk_trees(const core::TileKey& tile, std::span<const core::Vec3d> positions,
                                           std::span<const core::Vec3d> directions, const TreeParams& params,
                                           const TreeInputs& inputs);

}  // namespace quarn::plugins::planet
