#pragma once
// The built-in crop kinds and the hash that places their plants and paints
// their atlases.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <glm/glm.hpp>

namespace quarn::plugins::scatter {

struct CropKind {
  std::string_view name;
  std::optional<std::string_view> texture;  // a ready-made atlas "{}.png"; none: generated
  std::uint32_t stages;
  float width_factor;
  glm::vec3 young;
  glm::vec3 ripe;
  float tip_first;
  std::uint32_t blades;
  float lean;         // largest sideways lean of a blade's tip, in cell widths
  std::uint8_t head;  // 0 none, 1 ear, 2 cob with tassel, 3 drooping panicle
};

inline constexpr std::array<CropKind, 4> kCropKinds{{
    {"wheat", std::nullopt, 3, 0.75f, {0.34f, 0.52f, 0.16f}, {0.80f, 0.65f, 0.24f}, 0.65f, 5, 0.30f, 1},
    {"rice", std::nullopt, 3, 0.95f, {0.30f, 0.55f, 0.20f}, {0.72f, 0.70f, 0.30f}, 0.80f, 7, 0.42f, 3},
    {"maize", std::nullopt, 3, 0.70f, {0.26f, 0.48f, 0.14f}, {0.66f, 0.58f, 0.20f}, 0.40f, 3, 0.12f, 2},
    {"tall_grass", std::nullopt, 3, 1.00f, {0.24f, 0.42f, 0.13f}, {0.42f, 0.52f, 0.20f}, 0.35f, 6, 0.35f, 0},
}};

// The kind of a crop name (exact match); anything else is wheat.
const CropKind& crop_kind(std::string_view name);
// The SplitMix64 finaliser as a number in [0, 1).
double scatter_hash(std::uint64_t x);
std::uint64_t splitmix64(std::uint64_t x);

}  // namespace quarn::plugins::scatter
