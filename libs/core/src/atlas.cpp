/*
 * Samples heights, biomes and slopes from tiles that are loaded on first use. A direction becomes
 * a tile key and a sample index; the tile then comes from the thread's memo, else from the layer's
 * shared map, else from a load made under the layer's exclusive lock. The try_ functions never
 * load: they report that a tile is not ready and note it in a list whose entries can be passed to
 * atlas_load_tile. Emptying a map raises its generation, which turns the memo entries taken from
 * it stale.
 */
#include "quarn/core/atlas.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "quarn/core/env.hpp"
#include "utf8.hpp"

namespace quarn::core {
namespace {

// Counts from 1 because 0 marks an empty memo slot. Ids are not handed out again, so a memo entry
// left by a destroyed atlas cannot match a new one built at the same address.
std::atomic<std::uint64_t> g_next_atlas_id{1};

template <typename Tile, typename Load>
std::shared_ptr<const Tile> lookup(const std::filesystem::path& dir, AtlasLayerCache<Tile>& layer, AtlasLayer which,
                                   const TileKey& key, Load load) {
  {
    // Threads that find their tile here share the lock and do not hold each other up; only a miss
    // goes on to the exclusive lock.
    std::shared_lock shared(layer.mutex);
    if (auto it = layer.tiles.find(key); it != layer.tiles.end()) return it->second;
  }
  std::unique_lock lock(layer.mutex);
  // Another thread may have loaded it meanwhile: a tile is decoded only once.
  if (auto it = layer.tiles.find(key); it != layer.tiles.end()) return it->second;
  // The exclusive lock stays held during the load, so other look-ups in this layer's map wait for
  // it. A null result is stored like a tile, so a failed load is not repeated until the map is
  // emptied.
  std::shared_ptr<const Tile> tile = load(atlas_tile_path(dir, which, key));
  // Tested before the insert, so the map can reach kAtlasMaxEntries + 1 entries and is then
  // dropped whole. Tiles still held by a memo or a caller live on through their shared pointers.
  if (layer.tiles.size() > kAtlasMaxEntries) {
    layer.tiles.clear();
    layer.generation.fetch_add(1, std::memory_order_release);
  }
  layer.tiles.emplace(key, tile);
  return tile;
}

// A thread's last tiles of one layer, by key hash; see atlas.hpp.
template <typename Tile>
struct Memo {
  struct Slot {
    std::uint64_t atlas = 0;  // 0: empty
    std::uint64_t generation = 0;
    TileKey key;
    std::shared_ptr<const Tile> tile;
  };
  // The size must match the "& 63" mask of the look-ups. Keys whose hashes share the low six bits
  // replace each other.
  std::array<Slot, 64> slots;
};

// One memo per thread and tile type, shared by all atlases the thread uses; this is why a slot
// also records the atlas id.
template <typename Tile>
Memo<Tile>& thread_memo() {
  thread_local Memo<Tile> memo;
  return memo;
}

// The tile of `key` for this thread: from its memo when the memo holds it for
// this atlas and generation, else through the shared map (then remembered).
// The pointer stays valid until this thread's next look-up of the layer.
template <typename Tile, typename Load>
const Tile* memo_lookup(const Atlas& atlas, AtlasLayerCache<Tile>& layer, AtlasLayer which, const TileKey& key,
                        Load load) {
  auto& slot = thread_memo<Tile>().slots[std::hash<TileKey>{}(key) & 63];
  const std::uint64_t generation = layer.generation.load(std::memory_order_acquire);
  // A hit takes no lock and touches no reference count. It may return null, which means the tile
  // is known to be absent.
  if (slot.atlas == atlas.id && slot.generation == generation && slot.key == key) return slot.tile.get();
  auto tile = lookup(atlas.dir, layer, which, key, load);
  // The generation read before the look-up: if the map was emptied meanwhile,
  // the next look-up simply asks the map again.
  slot = {atlas.id, generation, key, std::move(tile)};
  return slot.tile.get();
}

// The held tile of `key` without waiting: from the thread's memo, else from
// the shared map when its lock is free. `found` is false when the tile is not
// known to be held (not loaded yet, or the map was busy).
template <typename Tile>
const Tile* try_memo_lookup(const Atlas& atlas, AtlasLayerCache<Tile>& layer, const TileKey& key, bool& found) {
  auto& slot = thread_memo<Tile>().slots[std::hash<TileKey>{}(key) & 63];
  const std::uint64_t generation = layer.generation.load(std::memory_order_acquire);
  if (slot.atlas == atlas.id && slot.generation == generation && slot.key == key) {
    found = true;
    return slot.tile.get();
  }
  // A loading thread holds this lock exclusively until its tile is ready, so waiting here could
  // stall the caller for a whole load.
  std::shared_lock shared(layer.mutex, std::try_to_lock);
  if (!shared.owns_lock()) {
    found = false;
    return nullptr;
  }
  auto it = layer.tiles.find(key);
  if (it == layer.tiles.end()) {
    found = false;
    return nullptr;
  }
  // True even when the stored pointer is null: the tile was tried and has no data, so asking for
  // it again would not help.
  found = true;
  slot = {atlas.id, generation, key, it->second};
  return slot.tile.get();
}

// Keeps each request in the list once, by a linear search. A null list turns the recording off.
void want(std::vector<AtlasTileRequest>* wanted, AtlasLayer layer, const TileKey& key) {
  if (!wanted) return;
  const AtlasTileRequest r{layer, key};
  if (std::find(wanted->begin(), wanted->end(), r) == wanted->end()) wanted->push_back(r);
}

}  // namespace

// Three outcomes: the default result while the tile is not held, ready with nullopt when the tile
// has no data, and ready with the height.
AtlasTry<std::optional<float>> try_sample_height(const Atlas& atlas, const Vec3d& d,
                                                 std::vector<AtlasTileRequest>* wanted) {
  const AtlasSampleIndex s = atlas_sample_index(d);
  bool found = false;
  const HeightTile* t = try_memo_lookup(atlas, atlas.heights, s.key, found);
  if (!found) {
    want(wanted, AtlasLayer::Height, s.key);
    return {};
  }
  if (!t) return {true, std::nullopt};
  return {true, static_cast<float>(t->samples[s.index])};
}

AtlasTry<BiomeSample> try_sample_biome(const Atlas& atlas, const Vec3d& d, std::vector<AtlasTileRequest>* wanted) {
  const AtlasSampleIndex s = atlas_sample_index(d);
  bool found = false;
  const BiomeTile* t = try_memo_lookup(atlas, atlas.biomes, s.key, found);
  if (!found) {
    want(wanted, AtlasLayer::Biome, s.key);
    return {};
  }
  if (!t) return {true, BiomeSample{}};
  return {true, {t->classes[s.index], static_cast<float>(t->tree_density[s.index]) / 100.0f}};
}

AtlasTry<float> try_atlas_slope(const Atlas& atlas, const Vec3d& d, std::vector<AtlasTileRequest>* wanted) {
  bool ready = true;
  const float slope = slope_from_heights(d, [&](const AtlasSampleIndex& s) -> std::optional<float> {
    bool found = false;
    const HeightTile* t = try_memo_lookup(atlas, atlas.heights, s.key, found);
    if (!found) {
      // The nullopt below would look like missing data to slope_from_heights, so this flag tells
      // the two apart and the slope worked out from it is thrown away.
      ready = false;
      want(wanted, AtlasLayer::Height, s.key);
      return std::nullopt;
    }
    if (!t) return std::nullopt;
    return static_cast<float>(t->samples[s.index]);
  });
  if (!ready) return {};
  return {true, slope};
}

// Fills the shared map only, not this thread's memo, so a worker thread can load what another
// thread's try_ call asked for.
void atlas_load_tile(const Atlas& atlas, const AtlasTileRequest& request) {
  if (request.layer == AtlasLayer::Height) {
    atlas_height_tile(atlas, request.key);
  } else {
    atlas_biome_tile(atlas, request.key);
  }
}

Atlas::Atlas(std::filesystem::path atlas_dir)
    : dir(std::move(atlas_dir)), id(g_next_atlas_id.fetch_add(1, std::memory_order_relaxed)) {}

std::filesystem::path atlas_dir_from_env() {
  // A value that is not valid UTF-8 is treated as if the variable were unset.
  if (auto v = env_string("QUARN_ATLAS_DIR"); v && is_valid_utf8(*v)) return std::filesystem::path(*v);
  return std::filesystem::path("assets/atlas");
}

AtlasSampleIndex atlas_sample_index(const Vec3d& d) {
  const CellId c = cell_id_at(d, 4096);
  const std::uint32_t x = cell_column(c);
  const std::uint32_t y = cell_row(c);
  // 4096 cells per face side are 64 tiles of 64 cells: the high bits pick the tile, the low six
  // the place inside it. The row stride in the tile's data is 65, not 64. Column 130, row 3 gives
  // tile (2, 0) and index 2 + 65 * 3 = 197.
  return {TileKey{x >> 6, y >> 6, cell_face(c), 6}, (x & 63) + 65 * (y & 63)};
}

std::shared_ptr<const HeightTile> atlas_height_tile(const Atlas& atlas, const TileKey& key) {
  // Skips the memo and hands out shared ownership, so the caller may keep the tile for as long as
  // it likes.
  return lookup(atlas.dir, atlas.heights, AtlasLayer::Height, key, load_height_tile);
}

std::shared_ptr<const BiomeTile> atlas_biome_tile(const Atlas& atlas, const TileKey& key) {
  return lookup(atlas.dir, atlas.biomes, AtlasLayer::Biome, key, load_biome_tile);
}

std::optional<float> sample_height(const Atlas& atlas, const Vec3d& d) {
  const AtlasSampleIndex s = atlas_sample_index(d);
  const HeightTile* t = memo_lookup(atlas, atlas.heights, AtlasLayer::Height, s.key, load_height_tile);
  if (!t) return std::nullopt;
  return static_cast<float>(t->samples[s.index]);
}

BiomeSample sample_biome(const Atlas& atlas, const Vec3d& d) {
  const AtlasSampleIndex s = atlas_sample_index(d);
  const BiomeTile* t = memo_lookup(atlas, atlas.biomes, AtlasLayer::Biome, s.key, load_biome_tile);
  if (!t) return {};
  // The density is stored in hundredths: 75 reads as 0.75.
  return {t->classes[s.index], static_cast<float>(t->tree_density[s.index]) / 100.0f};
}

float atlas_slope(const Atlas& atlas, const Vec3d& d) {
  return slope_from_heights(d, [&](const AtlasSampleIndex& s) -> std::optional<float> {
    const HeightTile* t = memo_lookup(atlas, atlas.heights, AtlasLayer::Height, s.key, load_height_tile);
    if (!t) return std::nullopt;
    return static_cast<float>(t->samples[s.index]);
  });
}

}  // namespace quarn::core
