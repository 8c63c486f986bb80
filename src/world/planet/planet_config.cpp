/*
 * Turns raw settings, console numbers and one environment variable into values within known
 * bounds. The table lookups and clamps return plain values and keep no state between calls.
 * LayerToggles matches its words against the text and hands back independent flags.
 */
#include "world/planet/planet_config.hpp"

#include <algorithm>
#include <array>

#include "quarn/core/env.hpp"
#include "quarn/core/saturate.hpp"
#include "quarn/core/serial/reader.hpp"

namespace quarn::plugins::planet {

LayerToggles LayerToggles::from_hidden(std::string_view hidden) {
  // A plain substring search, so separators do not matter: "water,trees" gives false, true, true,
  // false.
  auto shown = [hidden](std::string_view word) { return hidden.find(word) == std::string_view::npos; };
  return {shown("water"), shown("terrain"), shown("river"), shown("trees")};
}

LayerToggles LayerToggles::from_env() {
  const auto v = core::env_string("QUARN_HIDE");
  if (!v || !core::serial::valid_utf8({reinterpret_cast<const std::uint8_t*>(v->data()), v->size()}))
    return from_hidden({});
  return from_hidden(*v);
}

TerrainLevel terrain_level(std::uint8_t setting) {
  static constexpr std::array<TerrainLevel, 5> kTable{
      {{2.2, 9, 0}, {2.8, 9, 0}, {3.4, 10, 0}, {4.0, 10, 3}, {4.6, 10, 4}}};
  // A setting above 4 takes the last row: 7 reads index 4, factor 4.6 with levels 4 to 10.
  TerrainLevel row = kTable[std::min<std::size_t>(setting, 4)];
  row.max_level = std::min<std::uint8_t>(row.max_level, 10);
  // Runs after the cap on max_level, so the range cannot come out inverted.
  row.min_level = std::min(row.min_level, row.max_level);
  return row;
}

FoliageLevel foliage_level(std::uint8_t setting) {
  static constexpr std::array<FoliageLevel, 5> kTable{{
      {"Potato", 220.0f, 90, 90.0f},
      {"Low", 380.0f, 200, 120.0f},
      {"Medium", 560.0f, 320, 170.0f},
      {"High", 750.0f, 450, 220.0f},
      {"Ultra", 1000.0f, 650, 280.0f},
  }};
  return kTable[std::min<std::size_t>(setting, 4)];
}

float clamp_exaggeration(float x) { return core::clamp_finite(x, 1.0f, 40.0f); }
float clamp_river_scale(float x) { return core::clamp_finite(x, 1.0f, 400.0f); }
float clamp_tree_scale(float x) { return core::clamp_finite(x, 0.2f, 8.0f); }

}  // namespace quarn::plugins::planet
