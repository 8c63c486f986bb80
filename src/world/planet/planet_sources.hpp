#pragma once
// Everything the chunk builds read beyond their own parameters, held once per
// app (a resource): the atlas folder and its sampler, the conditioned source
// tiles, the client river index, and the tree inputs other features provide.
// Each build task gets a copy of the pointers (chunk_inputs()), so a value
// replaced here reaches the builds started afterwards and never a running one.
//
// The tree inputs (world seed, tree catalogue, felled trees, vein points)
// count a generation: when it moves, the planet rebuilds the chunks that can
// carry trees, so no layer placed for an old seed or without the veins stays.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "world/planet/chunk_layers.hpp"

namespace quarn::plugins::planet {

struct PlanetSources {
  std::filesystem::path atlas_dir;
  LayerLoader load;  // both layers of an atlas tile from atlas_dir
  std::shared_ptr<SourceTileCache> source_tiles;
  std::shared_ptr<rivers::RiverIndexCell> rivers;
  std::shared_ptr<const core::Atlas> atlas;
  std::shared_ptr<std::atomic<bool>> first_layer_logged;
  std::shared_ptr<FelledTrees> felled_trees;  // kept by the trees feature

  // The atlas folder of the environment (QUARN_ATLAS_DIR, else "assets/atlas").
  static PlanetSources from_env();
  static PlanetSources from_dir(std::filesystem::path atlas_dir);

  std::uint64_t world_seed() const { return world_seed_; }
  const std::shared_ptr<const TreeCatalog>& tree_catalog() const { return catalog_; }
  const std::shared_ptr<const VeinPointIndex>& veins() const { return veins_; }
  std::uint64_t tree_generation() const { return tree_generation_; }

  // Each moves the tree generation when the value changes.
  void set_world_seed(std::uint64_t seed);
  void set_tree_catalog(std::shared_ptr<const TreeCatalog> catalog);
  void set_veins(std::shared_ptr<const VeinPointIndex> veins);

  ChunkInputs chunk_inputs() const;

 private:
  std::uint64_t world_seed_ = 0;
  std::shared_ptr<const TreeCatalog> catalog_;
  std::shared_ptr<const VeinPointIndex> veins_;
  std::uint64_t tree_generation_ = 0;
};

}  // namespace quarn::plugins::planet
