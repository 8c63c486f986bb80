/*
 * Places resource veins on the six faces of the planet from a seed, and keeps the result in a disk
 * cache. load_or_generate_veins tries the cache first; otherwise it reads the rivers, samples
 * terrain through VeinAtlas and hands both to generate_veins. Each cell of a 512 by 512 grid per
 * face offers one candidate point, which must pass terrain, chance and river tests. Random values
 * are chained from the seed and the cell's own id, so the outcome of one cell does not disturb
 * another.
 */
#include "quarn/core/veins.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/core/disk_cache.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/core/saturate.hpp"

namespace quarn::core {
namespace {

template <typename Tile, typename Load>
std::shared_ptr<const Tile> cached_tile(std::mutex& mutex, std::unordered_map<TileKey, std::shared_ptr<const Tile>>& map,
                                        const std::filesystem::path& dir, AtlasLayer layer, const TileKey& key,
                                        Load load) {
  // The lock is held during the load, so threads wanting the same tile load it once, at the price
  // of making other lookups in this map wait. A null result is stored too, so a failed load is not
  // tried again.
  std::lock_guard lock(mutex);
  if (auto it = map.find(key); it != map.end()) return it->second;
  auto tile = load(atlas_tile_path(dir, layer, key));
  map.emplace(key, tile);
  return tile;
}

bool dry_land(const std::optional<TerrainSample>& s) {
  return s && s->biome_class != kWaterClass && s->biome_class != kNoDataClass && s->height >= 15.0f;
}

// A vein's amount is w * w * d + c with w a random fraction, so c is the smallest amount and c + d
// the bound above.
struct KindParams {
  VeinKind kind;
  double d;
  double c;
};

KindParams kind_for(float h, double z) {
  if (h < 300.0f) {
    if (z < 0.72) return {VeinKind::Clay, 45000, 5000};
    if (z < 0.86) return {VeinKind::Stone, 950, 50};
    return {VeinKind::Iron, 950, 50};
  }
  if (h < 800.0f) {
    if (z < 0.40) return {VeinKind::Stone, 14700, 300};
    if (z < 0.72) return {VeinKind::Iron, 14700, 300};
    return {VeinKind::Clay, 45000, 5000};
  }
  if (z < 0.46) return {VeinKind::Stone, 49000, 1000};
  if (z < 0.88) return {VeinKind::Iron, 49000, 1000};
  return {VeinKind::Clay, 45000, 5000};
}

}  // namespace

std::optional<TerrainSample> VeinAtlas::sample_at_level(const Vec3d& p, std::uint8_t level) const {
  const FaceUv f = dir_to_face_uv(normalize_or_zero(p));
  // The mask keeps the shift below the width of the integer, where a larger shift would be
  // undefined.
  const std::uint32_t n = 1u << (level & 31);
  const double nd = static_cast<double>(n);
  // A coordinate of exactly 1.0 would land on tile n; the clamp puts it in the last tile, where
  // sample_of then gives 64, the far edge.
  auto tile_of = [&](double t) { return std::min(saturating_cast<std::uint32_t>(std::floor(t * nd)), n - 1); };
  const std::uint32_t tx = tile_of(f.u);
  const std::uint32_t ty = tile_of(f.v);
  auto sample_of = [&](double t, std::uint32_t tile) {
    const double frac = std::max(0.0, t * nd - static_cast<double>(tile));
    return std::min(saturating_cast<std::uint32_t>(std::round(frac * 64.0)), 64u);
  };
  // Nearest sample, with v choosing the row. At level 2, u = 0.3 gives 1.2: tile 1, fraction 0.2,
  // and 12.8 rounds to column 13.
  const std::size_t index = sample_of(f.v, ty) * kTileEdgeSamples + sample_of(f.u, tx);
  const TileKey key{tx, ty, f.face, level};

  const auto h = cached_tile(height_mutex_, heights_, dir_, AtlasLayer::Height, key, load_height_tile);
  if (!h) return std::nullopt;
  // A missing biome tile still yields the height, but with kNoDataClass, which dry_land refuses.
  const auto b = cached_tile(biome_mutex_, biomes_, dir_, AtlasLayer::Biome, key, load_biome_tile);
  // Decoded tiles always hold exactly kTileSamples entries per list.
  return TerrainSample{static_cast<float>(h->samples[index]), b ? b->classes[index] : kNoDataClass};
}

std::vector<Vein> generate_veins(std::uint64_t seed, const VeinTerrain& terrain, const RiverCells* rivers) {
  constexpr double kRing = 0.0004;
  constexpr double kDiag = 0.7071067811865476;
  constexpr double kRingOffsets[8][2] = {{1, 0},     {-1, 0},     {0, 1},      {0, -1},
                                         {kDiag, kDiag}, {kDiag, -kDiag}, {-kDiag, kDiag}, {-kDiag, -kDiag}};
  std::vector<Vein> out;
  const std::uint64_t base = splitmix_next(seed ^ 0x5eed011e5ULL);
  for (std::uint8_t face = 0; face < 6; ++face) {
    for (std::uint32_t j = 0; j < 512; ++j) {
      for (std::uint32_t i = 0; i < 512; ++i) {
        const std::uint64_t key = pack_cell_id(face, i, j);
        // Restarting the chain from the cell's id lets a rejected cell stop early without shifting
        // later cells. Reordering the draws r1 to r5 would change the veins a seed produces.
        const std::uint64_t r0 = splitmix_next(base ^ key) | 1;
        const std::uint64_t r1 = splitmix_next(r0);
        const std::uint64_t r2 = splitmix_next(r1);
        // With a fraction in [0, 1) the shift is at most 0.35 of a cell either way, so the point
        // stays between 0.15 and 0.85 of its own cell.
        const double u = (static_cast<double>(i) + 0.5 + 0.7 * (splitmix_frac(r1) - 0.5)) / 512.0;
        const double v = (static_cast<double>(j) + 0.5 + 0.7 * (splitmix_frac(r2) - 0.5)) / 512.0;
        const Vec3d p = *face_uv_to_dir(face, u, v);

        const auto coarse = terrain.sample_coarse(p);
        // Only missing data and deep water are dropped here; shallower coarse water goes on, and
        // the fine sample decides whether the point is dry.
        if (!coarse || (coarse->biome_class == kWaterClass && coarse->height <= -200.0f)) continue;
        double chance = rivers && near_river_coarse(*rivers, p) ? 0.7695 : 0.1425;
        if (coarse->biome_class == 6 || coarse->biome_class == 11) chance *= 0.5;
        chance = std::min(chance, 0.9);
        const std::uint64_t r3 = splitmix_next(r2);
        // Drawing before the fine lookup spares rejected cells the fine samples, of which an
        // accepted one needs up to nine.
        if (splitmix_frac(r3) >= chance) continue;

        const auto fine = terrain.sample_fine(p);
        if (!dry_land(fine)) continue;
        if (rivers && is_river_cell(*rivers, p)) continue;
        const TangentFrame tf = tangent_frame(p);
        bool ring_ok = true;
        // The eight neighbours must be dry and off the rivers too, which keeps veins away from
        // shores and banks. kDiag is 1/√2, so diagonal offsets are as long as the straight ones.
        for (const auto& o : kRingOffsets) {
          const Vec3d q = normalize_or_zero(p + (o[0] * tf.t1 + o[1] * tf.t2) * kRing);
          if (!dry_land(terrain.sample_fine(q)) || (rivers && is_river_cell(*rivers, q))) {
            ring_ok = false;
            break;
          }
        }
        if (!ring_ok) continue;

        const std::uint64_t r4 = splitmix_next(r3);
        const std::uint64_t r5 = splitmix_next(r4);
        const double w = splitmix_frac(r4);
        const KindParams k = kind_for(fine->height, splitmix_frac(r5));
        // Squaring w favours small amounts: with d = 49000 and c = 1000, w = 0.5 gives 13250
        // rather than the midpoint 25500.
        const auto amount = saturating_cast<std::uint32_t>(std::round(w * w * k.d + k.c));
        out.push_back({key, p, amount, vein_size_for_amount(amount), k.kind});
      }
    }
  }
  return out;
}

std::uint8_t vein_size_for_amount(std::uint32_t amount) {
  // Sizes run from 2 to 12 on a logarithmic scale: 50 or less gives 2, 1000 gives 6 and 50000
  // gives 12. Raising 0 to 1 avoids the logarithm of zero.
  const double richness =
      std::clamp((std::log10(static_cast<double>(std::max<std::uint32_t>(amount, 1))) - 1.7) / 3.0, 0.0, 1.0);
  return static_cast<std::uint8_t>(std::round(richness * 10.0 + 2.0));
}

std::vector<std::uint8_t> encode_veins(const std::vector<Vein>& veins) {
  serial::Writer w;
  // The cast only satisfies a non-const parameter; nothing may be written through it, since the
  // caller's vector may be const.
  field(w, const_cast<std::vector<Vein>&>(veins));
  return w.take();
}

Result<std::vector<Vein>> decode_veins(std::span<const std::uint8_t> bytes) {
  // The payload starts with one list, as encode_veins writes it; bytes after
  // its last record are not examined (a later writer may append more).
  serial::Reader r(bytes);
  std::vector<Vein> veins;
  serial::field(r, veins);
  if (r.failed()) return Error(std::string(serial::error_text(r.error().value_or(serial::ErrorKind::UnexpectedEnd))));
  if (veins.size() > kMaxVeins) return Error::format("{} vene, al massimo {}", veins.size(), kMaxVeins);
  return veins;
}

WorldVeins load_or_generate_veins(std::uint64_t seed, const std::filesystem::path& atlas_dir) {
  const std::uint64_t fingerprint = atlas_cache_fingerprint(atlas_dir);
  if (auto cached = cache_load("veins", seed, fingerprint, kMaxVeinsPayload)) {
    auto veins = decode_veins(*cached);
    if (veins) return {std::move(veins).value(), true};
    // A damaged entry is not fatal: control falls through to generation, and the store below uses
    // the same seed and fingerprint.
    cache_report_damaged("veins", veins.error().what());
  }
  const auto rivers = rasterize_rivers(atlas_dir);
  const VeinAtlas terrain(atlas_dir);
  WorldVeins out{generate_veins(seed, terrain, rivers ? &*rivers : nullptr), false};
  cache_store("veins", seed, fingerprint, encode_veins(out.veins));
  return out;
}

}  // namespace quarn::core
