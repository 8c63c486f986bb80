#pragma once
// Deterministic ore-vein generation. Client and server each generate the same
// veins from the world seed, the atlas and the rivers, so a vein id (the key of
// the 512-grid cell that produced it) names the same deposit on both sides.
// Every draw is a pure function of (seed, cell): the result does not depend on
// thread, machine or build type.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/core/result.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/core/tile_format.hpp"

namespace quarn::core {

enum class VeinKind : std::uint8_t { Stone, Iron, Clay };

struct Vein {
  std::uint64_t id = 0;  // face << 48 | column << 24 | row on the 512 grid
  Vec3d position;        // unit direction
  std::uint32_t amount = 0;
  std::uint8_t size = 2;  // 2 ... 12
  VeinKind kind = VeinKind::Stone;

  template <typename Ar>
  void serialize(Ar& ar) {
    ar(id, kind, position, amount, size);
  }
  bool operator==(const Vein&) const = default;
};

struct TerrainSample {
  float height = 0.0f;
  std::uint8_t biome_class = kNoDataClass;
};

// The generator's view of the terrain at a unit direction; nullopt: no data.
class VeinTerrain {
 public:
  virtual ~VeinTerrain() = default;
  virtual std::optional<TerrainSample> sample_fine(const Vec3d& p) const = 0;    // level 6
  virtual std::optional<TerrainSample> sample_coarse(const Vec3d& p) const = 0;  // level 3
};

// Atlas-backed terrain with its own unbounded tile caches (levels 3 and 6
// only), each behind a lock held while a missing tile loads. A tile that fails
// to load stays absent for the life of the object.
class VeinAtlas final : public VeinTerrain {
 public:
  explicit VeinAtlas(std::filesystem::path atlas_dir) : dir_(std::move(atlas_dir)) {}

  std::optional<TerrainSample> sample_at_level(const Vec3d& p, std::uint8_t level) const;
  std::optional<TerrainSample> sample_fine(const Vec3d& p) const override { return sample_at_level(p, 6); }
  std::optional<TerrainSample> sample_coarse(const Vec3d& p) const override { return sample_at_level(p, 3); }

 private:
  std::filesystem::path dir_;
  mutable std::mutex height_mutex_;
  mutable std::unordered_map<TileKey, std::shared_ptr<const HeightTile>> heights_;
  mutable std::mutex biome_mutex_;
  mutable std::unordered_map<TileKey, std::shared_ptr<const BiomeTile>> biomes_;
};

// One candidate per 512-grid cell of every face; the result is in id order.
// `rivers` may be null (no river tests, base chance everywhere).
std::vector<Vein> generate_veins(std::uint64_t seed, const VeinTerrain& terrain, const RiverCells* rivers);

// Size class of a deposit: 2 below about 71 units, 12 from about 35482.
std::uint8_t vein_size_for_amount(std::uint32_t amount);

// At most one vein per 512-grid cell, and what their compact form can take:
// a 3-byte count, then per vein at most 8 + 1 + 24 + 5 + 1 bytes.
inline constexpr std::size_t kMaxVeins = 6 * 512 * 512;
inline constexpr std::uint64_t kMaxVeinsPayload = 3 + 39 * std::uint64_t{kMaxVeins};

std::vector<std::uint8_t> encode_veins(const std::vector<Vein>& veins);
// The whole payload must be one list of at most kMaxVeins veins.
Result<std::vector<Vein>> decode_veins(std::span<const std::uint8_t> bytes);

struct WorldVeins {
  std::vector<Vein> veins;
  bool from_cache = false;
};
// The veins of a world: from the disk cache entry "veins" (A: seed, B: atlas
// fingerprint) when it holds them, else generated and stored there.
WorldVeins load_or_generate_veins(std::uint64_t seed, const std::filesystem::path& atlas_dir);

}  // namespace quarn::core

template <>
inline constexpr std::uint32_t quarn::core::serial::kEnumCount<quarn::core::VeinKind> = 3;
