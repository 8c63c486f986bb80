/*
 * Creates the shared objects that chunk builds read and tracks when the tree inputs change.
 * from_dir makes the caches and loaders once; chunk_inputs copies the pointers, so builds share
 * one tile cache, river cell and felled-tree store. The setters raise the generation that
 * follow_tree_inputs compares.
 */
#include "world/planet/planet_sources.hpp"

namespace quarn::plugins::planet {

PlanetSources PlanetSources::from_env() { return from_dir(core::atlas_dir_from_env()); }

PlanetSources PlanetSources::from_dir(std::filesystem::path atlas_dir) {
  PlanetSources s;
  s.atlas_dir = std::move(atlas_dir);
  // The loader owns a copy of the path, so changing atlas_dir afterwards does not redirect it.
  s.load = [dir = s.atlas_dir](const core::TileKey& key) { return load_tile_layers(dir, key); };
  s.source_tiles = std::make_shared<SourceTileCache>();
  s.rivers = std::make_shared<rivers::RiverIndexCell>(s.atlas_dir);
  s.atlas = std::make_shared<const core::Atlas>(s.atlas_dir);
  s.first_layer_logged = std::make_shared<std::atomic<bool>>(false);
  s.felled_trees = std::make_shared<FelledTrees>();
  return s;
}

void PlanetSources::set_world_seed(std::uint64_t seed) {
  if (seed == world_seed_) return;
  world_seed_ = seed;
  ++tree_generation_;
}

void PlanetSources::set_tree_catalog(std::shared_ptr<const TreeCatalog> catalog) {
  // Compares pointers, not contents: a changed catalogue must arrive as a new object to count.
  if (catalog == catalog_) return;
  catalog_ = std::move(catalog);
  ++tree_generation_;
}

void PlanetSources::set_veins(std::shared_ptr<const VeinPointIndex> veins) {
  if (veins == veins_) return;
  veins_ = std::move(veins);
  ++tree_generation_;
}

ChunkInputs PlanetSources::chunk_inputs() const {
  ChunkInputs in;
  in.sources = source_tiles;
  in.load = load;
  in.rivers = rivers;
  in.atlas = atlas;
  in.world_seed = world_seed_;
  in.catalog = catalog_;
  in.felled = felled_trees;
  in.veins = veins_;
  in.first_layer_logged = first_layer_logged;
  return in;
}

}  // namespace quarn::plugins::planet
