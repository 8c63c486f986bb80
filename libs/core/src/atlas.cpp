#include "quarn/core/atlas.hpp"

#include <cmath>
#include <mutex>

#include "quarn/core/env.hpp"
#include "utf8.hpp"

namespace quarn::core {
namespace {

template <typename Tile, typename Decode>
std::shared_ptr<const Tile> lookup(const std::filesystem::path& dir, AtlasLayerCache<Tile>& layer, AtlasLayer which,
                                   const TileKey& key, Decode decode) {
  {
    std::shared_lock shared(layer.mutex);
    if (auto it = layer.tiles.find(key); it != layer.tiles.end()) return it->second;
  }
  std::unique_lock lock(layer.mutex);
  // Another thread may have loaded it meanwhile: a tile is decoded only once.
  if (auto it = layer.tiles.find(key); it != layer.tiles.end()) return it->second;
  std::shared_ptr<const Tile> tile;
  if (auto decoded = decode(atlas_tile_path(dir, which, key))) {
    tile = std::make_shared<const Tile>(std::move(decoded).value());
  }
  if (layer.tiles.size() > kAtlasMaxEntries) layer.tiles.clear();
  layer.tiles.emplace(key, tile);
  return tile;
}

// Reads the sample under the shared lock on a hit, so warm queries touch no
// reference count; a miss goes through the loading path.
template <typename Tile, typename Read, typename Load>
auto read_sample(AtlasLayerCache<Tile>& layer, const TileKey& key, Read read, Load load) {
  {
    std::shared_lock shared(layer.mutex);
    if (auto it = layer.tiles.find(key); it != layer.tiles.end()) return read(it->second.get());
  }
  const auto tile = load();
  return read(tile.get());
}

}  // namespace

std::filesystem::path atlas_dir_from_env() {
  if (auto v = env_string("QUARN_ATLAS_DIR"); v && is_valid_utf8(*v)) return std::filesystem::path(*v);
  return std::filesystem::path("assets/atlas");
}

AtlasSampleIndex atlas_sample_index(const Vec3d& d) {
  const FaceUv f = dir_to_face_uv(normalize_or_zero(d));
  auto cell = [](double t) {
    const double c = std::floor(std::max(t * 4096.0, 0.0));
    return std::min(static_cast<std::uint32_t>(c), 4095u);  // t is clamped to [0, 1]
  };
  const std::uint32_t x = cell(f.u);
  const std::uint32_t y = cell(f.v);
  return {TileKey{x >> 6, y >> 6, f.face, 6}, (x & 63) + 65 * (y & 63)};
}

std::shared_ptr<const HeightTile> atlas_height_tile(const Atlas& atlas, const TileKey& key) {
  return lookup(atlas.dir, atlas.heights, AtlasLayer::Height, key, decode_height_tile);
}

std::shared_ptr<const BiomeTile> atlas_biome_tile(const Atlas& atlas, const TileKey& key) {
  return lookup(atlas.dir, atlas.biomes, AtlasLayer::Biome, key, decode_biome_tile);
}

std::optional<float> sample_height(const Atlas& atlas, const Vec3d& d) {
  const AtlasSampleIndex s = atlas_sample_index(d);
  return read_sample(
      atlas.heights, s.key,
      [&](const HeightTile* t) -> std::optional<float> {
        if (!t) return std::nullopt;
        return static_cast<float>(t->samples[s.index]);
      },
      [&] { return atlas_height_tile(atlas, s.key); });
}

BiomeSample sample_biome(const Atlas& atlas, const Vec3d& d) {
  const AtlasSampleIndex s = atlas_sample_index(d);
  return read_sample(
      atlas.biomes, s.key,
      [&](const BiomeTile* t) -> BiomeSample {
        if (!t) return {};
        return {t->classes[s.index], static_cast<float>(t->tree_density[s.index]) / 100.0f};
      },
      [&] { return atlas_biome_tile(atlas, s.key); });
}

float atlas_slope(const Atlas& atlas, const Vec3d& d) {
  constexpr double kStep = kHalfPi / 4096.0;  // one level-6 sample
  const Vec3d n = normalize_or_zero(d);
  const TangentFrame tf = tangent_frame(n);
  auto pair_diff = [&](const Vec3d& t) -> std::optional<double> {
    const auto h1 = sample_height(atlas, normalize_or_zero(n + kStep * t));
    if (!h1) return std::nullopt;
    const auto h2 = sample_height(atlas, normalize_or_zero(n - kStep * t));
    if (!h2) return std::nullopt;
    return std::fabs(static_cast<double>(*h1) - static_cast<double>(*h2));
  };
  const auto a = pair_diff(tf.t1);
  const auto b = pair_diff(tf.t2);
  if (!a || !b) return 0.0f;
  return static_cast<float>(std::max(*a, *b) / 4886.49579980971);
}

}  // namespace quarn::core
