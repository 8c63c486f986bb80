/*
 * Builds a repeatable planet from a seed: one noise function gives the heights, and the height
 * tiles, the biome tiles and the vein points all take land and sea from it. One thread per face
 * writes that face's tiles; after they join, the river file is written last, and its presence is
 * what lets a later call skip the writing. The veins are not stored but computed on each call, so
 * a reused atlas must come from the same seed for them to lie on its land.
 */
#include "synthetic_planet.hpp"

#include <cmath>
#include <fstream>
#include <thread>

#include "quarn/core/cube.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/core/noise.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/tile_format.hpp"

namespace quarn::bench {
namespace {

// Land height in metres at face coordinates; negative is sea.
double height_at(std::uint64_t seed, std::uint8_t face, double u, double v) {
  // One noise unit is one tile sample: tile 3, sample 5 gives x = 3 * 64 + 5 = 197. The shore lies
  // where n is -0.25, and n = 0 is land at 300 m.
  const double x = u * 4096.0, y = v * 4096.0;
  const double n = core::value_noise(seed, face, x, y, 700.0) + 0.4 * core::value_noise(seed, face + 16, x, y, 150.0);
  return (n + 0.25) * 1200.0;
}

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_face(const std::filesystem::path& atlas, std::uint64_t seed, std::uint8_t face) {
  for (std::uint32_t ty = 0; ty < 64; ++ty) {
    for (std::uint32_t tx = 0; tx < 64; ++tx) {
      core::HeightTile h;
      core::BiomeTile b;
      h.samples.resize(core::kTileSamples);
      b.classes.resize(core::kTileSamples);
      b.tree_density.resize(core::kTileSamples);
      // 65 samples a side, so that neighbours share an edge: sample 64 of tile tx has the same u
      // as sample 0 of tile tx + 1.
      for (std::uint32_t j = 0; j < 65; ++j) {
        for (std::uint32_t i = 0; i < 65; ++i) {
          const double u = (tx + i / 64.0) / 64.0, v = (ty + j / 64.0) / 64.0;
          const double m = height_at(seed, face, u, v);
          const std::size_t k = i + 65 * j;
          // Clamped first, as the cast needs a value that fits 16 bits. The cast drops the
          // fraction, so -0.4 m is stored as 0, yet it is water because the class tests m itself.
          h.samples[k] = static_cast<std::int16_t>(std::clamp(m, -2000.0, 3000.0));
          b.classes[k] = m < 0.0 ? core::kWaterClass : static_cast<std::uint8_t>(1 + (k % 8));
          b.tree_density[k] = m < 0.0 ? 0 : static_cast<std::uint8_t>(std::fmod(std::abs(m), 90.0));
        }
      }
      const core::TileKey key{tx, ty, face, 6};
      write_bytes(core::atlas_tile_path(atlas, core::AtlasLayer::Height, key), core::encode_height_tile(h, 1).value());
      write_bytes(core::atlas_tile_path(atlas, core::AtlasLayer::Biome, key), core::encode_biome_tile(b, 1).value());
    }
  }
}

// Rivers wander across land from random sources.
std::vector<core::River> make_rivers(std::uint64_t seed) {
  std::vector<core::River> rivers;
  std::uint64_t r = seed ^ 0xABCDEF;
  auto next = [&r] { return core::splitmix_frac(r = core::splitmix_next(r)); };
  for (int k = 0; k < 400; ++k) {
    core::River river;
    river.width = static_cast<float>(10.0 + 190.0 * next());
    float lat = static_cast<float>((next() - 0.5) * 2.6), lon = static_cast<float>((next() - 0.5) * 6.2);
    const float dlat = static_cast<float>((next() - 0.5) * 0.004), dlon = static_cast<float>((next() - 0.5) * 0.004);
    // The last point is 79 steps of at most 0.003 from the source, so lat stays within 1.3 + 0.237
    // = 1.537.
    for (int p = 0; p < 80; ++p) {
      river.points.emplace_back(lat, lon);
      lat += dlat + static_cast<float>((next() - 0.5) * 0.002);
      lon += dlon + static_cast<float>((next() - 0.5) * 0.002);
    }
    rivers.push_back(std::move(river));
  }
  return rivers;
}

}  // namespace

SyntheticPlanet make_synthetic_planet(const std::filesystem::path& root, std::uint64_t seed) {
  SyntheticPlanet planet{root / "atlas", {}};
  if (!std::filesystem::exists(planet.atlas_dir / "rivers.riv")) {
    std::vector<std::thread> workers;
    for (std::uint8_t f = 0; f < 6; ++f) workers.emplace_back(write_face, planet.atlas_dir, seed, f);
    for (auto& w : workers) w.join();
    write_bytes(planet.atlas_dir / "rivers.riv", core::encode_rivers(make_rivers(seed), 3).value());
  }
  // One candidate vein per 512-grid cell with a 7 % chance, on land only.
  for (std::uint8_t f = 0; f < 6; ++f) {
    for (std::uint32_t j = 0; j < 512; ++j) {
      for (std::uint32_t i = 0; i < 512; ++i) {
        // Hashed from the cell, not drawn in sequence, so a cell's chance does not depend on the
        // cells before it.
        const std::uint64_t h = core::splitmix_next(seed ^ core::pack_cell_id(f, i, j));
        if (core::splitmix_frac(h) >= 0.07) continue;
        const double u = (i + 0.5) / 512.0, v = (j + 0.5) / 512.0;
        if (height_at(seed, f, u, v) < 15.0) continue;
        planet.veins.push_back(*core::face_uv_to_dir(f, u, v));
      }
    }
  }
  return planet;
}

}  // namespace quarn::bench
