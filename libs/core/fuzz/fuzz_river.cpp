// The rivers file from arbitrary bytes: decode, then rasterise and index what
// decodes. Nothing may read out of bounds, hang or convert out of range.
#include <cstdint>

#include "quarn/core/rivers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto rivers = quarn::core::parse_rivers(std::span<const std::uint8_t>(data, size));
  if (!rivers) return 0;
  std::size_t points = 0;
  for (const auto& r : *rivers) points += r.points.size();
  if (points > 2000) return 0;  // keep each run short
  const auto cells = quarn::core::rasterize_river_list(*rivers);
  const auto index = quarn::core::build_river_index(*rivers);
  for (const auto& r : *rivers) {
    for (const auto& [lat, lon] : r.points) {
      const auto d = quarn::core::lat_lon_to_dir(lat, lon);
      (void)quarn::core::river_hit_at(index, d, 0.5, 40, 0);
      (void)quarn::core::near_river_coarse(cells, d);
    }
  }
  return 0;
}
