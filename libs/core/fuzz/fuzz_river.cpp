// The rivers file from arbitrary bytes: decode, then rasterise and index what
// decodes. Nothing may read out of bounds, hang or convert out of range.
#include <cstdint>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/zstd_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> framed;
  std::span<const std::uint8_t> in(data, size);
  if (size > 0 && (data[0] & 1)) {
    // Odd first byte: the rest is the decompressed record list.
    framed = quarn::core::zstd_compress(in.subspan(1), 1).value_or({});
    in = framed;
  }
  auto rivers = quarn::core::parse_rivers(in);
  if (!rivers) return 0;
  // Keep each run short: a valid file's cost grows with the length of its
  // rivers (at most 5 km between points, 160 m wide), which is bounded here.
  std::size_t points = 0;
  double metres = 0;
  for (const auto& r : *rivers) {
    points += r.points.size();
    for (std::size_t k = 1; k < r.points.size(); ++k)
      metres += quarn::core::angle_between(quarn::core::lat_lon_to_dir(r.points[k - 1].first, r.points[k - 1].second),
                                           quarn::core::lat_lon_to_dir(r.points[k].first, r.points[k].second)) *
                quarn::core::PLANET_RADIUS;
  }
  if (points > 2000 || metres > 20000) return 0;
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
