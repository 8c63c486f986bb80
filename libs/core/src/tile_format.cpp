/*
 * Reads and writes atlas tiles of heights and biomes as compressed serialized data. There are
 * three ways in: the parse functions take bytes and check the sample counts, the decode functions
 * read a file first and pass errors on, and the load functions return a shared tile or null and
 * log tiles that do not parse. The record of tiles already logged is shared by both tile kinds and
 * guarded by a mutex.
 */
#include "quarn/core/tile_format.hpp"

#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "quarn/core/asset_source.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/core/zstd_frame.hpp"

namespace quarn::core {
namespace {

template <typename Tile>
Result<Tile> parse_tile(std::span<const std::uint8_t> file_bytes) {
  // kMaxTileBytes bounds the decompressed size, not the size of the file.
  auto raw = zstd_decompress(file_bytes, kMaxTileBytes);
  if (!raw) return std::move(raw).error();
  return serial::decode<Tile>(*raw);
}

Status check_count(std::size_t n, const char* what) {
  if (n != kTileSamples) return Error::format("{}: {} campioni invece di {}", what, n, kTileSamples);
  return {};
}

// Takes the tile as it is; sample counts are checked on the way back in, by the parse functions.
template <typename Tile>
Result<std::vector<std::uint8_t>> encode_tile(const Tile& tile, int level) {
  auto body = serial::encode(tile);
  if (!body) return std::move(body).error();
  return zstd_compress(*body, level);
}

// Adds the path to a read error, since the callers pass that error on unchanged.
Result<std::vector<std::uint8_t>> read_tile_file(const std::filesystem::path& path) {
  return read_asset_bytes(path).context(fmt::format("read {}", path.string()));
}

// Broken tiles are logged once per path; beyond kMaxReports paths one last
// line says that the rest go unlisted, so a damaged atlas cannot flood the log.
void report_broken_tile(const std::filesystem::path& path, const Error& error) {
  constexpr std::size_t kMaxReports = 256;
  static std::mutex mutex;
  static std::unordered_set<std::string> reported;
  static bool overflowed = false;
  std::lock_guard lock(mutex);
  if (reported.size() >= kMaxReports) {
    // exchange() returns the old flag, so only the first call past the limit writes the closing
    // line.
    if (!std::exchange(overflowed, true))
      log("quarn_core")->warn("atlante: altre tessere danneggiate, non più elencate");
    return;
  }
  // insert() reports true only for a path not seen before, which gives one line per path.
  if (reported.insert(path.string()).second)
    log("quarn_core")->warn("atlante: tessera danneggiata {}: {}", path.string(), error.what());
}

// Callers get null for an unreadable file as well as for a broken one. Only the broken one, which
// could be read but not parsed, is logged.
template <typename Tile, typename Parse>
std::shared_ptr<const Tile> load_tile(const std::filesystem::path& path, Parse parse) {
  auto bytes = read_tile_file(path);
  if (!bytes) return nullptr;
  auto tile = parse(*bytes);
  if (!tile) {
    report_broken_tile(path, tile.error());
    return nullptr;
  }
  return std::make_shared<const Tile>(std::move(tile).value());
}

}  // namespace

// The height tile at face 2, level 5, x 7, y 9 is found under height/2/5/7_9.hgt.
std::filesystem::path atlas_tile_path(const std::filesystem::path& atlas_dir, AtlasLayer layer, const TileKey& key) {
  const bool height = layer == AtlasLayer::Height;
  return atlas_dir / (height ? "height" : "biome") /
         fmt::format("{}/{}/{}_{}.{}", key.face, key.level, key.x, key.y, height ? "hgt" : "bio");
}

Result<HeightTile> parse_height_tile(std::span<const std::uint8_t> file_bytes) {
  auto tile = parse_tile<HeightTile>(file_bytes);
  if (!tile) return tile;
  if (auto st = check_count(tile->samples.size(), "altezze"); !st) return std::move(st).error();
  return tile;
}

// Both arrays must hold kTileSamples entries, so in a tile that comes back one sample number is
// valid in either.
Result<BiomeTile> parse_biome_tile(std::span<const std::uint8_t> file_bytes) {
  auto tile = parse_tile<BiomeTile>(file_bytes);
  if (!tile) return tile;
  if (auto st = check_count(tile->classes.size(), "classi"); !st) return std::move(st).error();
  if (auto st = check_count(tile->tree_density.size(), "densità alberi"); !st) return std::move(st).error();
  return tile;
}

// Keeps the reason for a failure, which load_height_tile() reduces to null.
Result<HeightTile> decode_height_tile(const std::filesystem::path& path) {
  auto bytes = read_tile_file(path);
  if (!bytes) return std::move(bytes).error();
  return parse_height_tile(*bytes);
}

Result<BiomeTile> decode_biome_tile(const std::filesystem::path& path) {
  auto bytes = read_tile_file(path);
  if (!bytes) return std::move(bytes).error();
  return parse_biome_tile(*bytes);
}

std::shared_ptr<const HeightTile> load_height_tile(const std::filesystem::path& path) {
  return load_tile<HeightTile>(path, parse_height_tile);
}

std::shared_ptr<const BiomeTile> load_biome_tile(const std::filesystem::path& path) {
  return load_tile<BiomeTile>(path, parse_biome_tile);
}

Result<std::vector<std::uint8_t>> encode_height_tile(const HeightTile& tile, int zstd_level) {
  return encode_tile(tile, zstd_level);
}

Result<std::vector<std::uint8_t>> encode_biome_tile(const BiomeTile& tile, int zstd_level) {
  return encode_tile(tile, zstd_level);
}

}  // namespace quarn::core
