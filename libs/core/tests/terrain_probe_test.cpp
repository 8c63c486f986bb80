/*
 * Checks height lookup on loaded terrain tiles and what is built on it: surface normals, cursor
 * hits and object placement. Directions from the planet's centre are mapped to a cube face and a
 * position on it, then to a tile and its sample grid. Tiles hold constant or linear heights so
 * that expected results can be worked out by hand. The expected radii rest on a planet radius of
 * 12742.
 */
#include "quarn/core/terrain_probe.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

namespace quarn::core {
namespace {

std::vector<float> grid(float h) { return std::vector<float>(kTileSamples, h); }

TEST(SampleTileHeight, BilinearInsideAndEdgeOutside) {
  std::vector<float> g(kTileSamples);
  // Column and row weigh differently (1 and 100), so a swapped axis shows up. At column 10.5 and
  // row 20.25 the height is 10.5 + 2025.
  for (int r = 0; r < 65; ++r)
    for (int c = 0; c < 65; ++c) g[r * 65 + c] = static_cast<float>(c + 100 * r);
  const TileKey key{0, 0, 4, 0};
  EXPECT_NEAR(*sample_tile_height(g, key, *face_uv_to_dir(4, 10.5 / 64, 20.25 / 64)), 10.5 + 2025, 1e-3);
  // Beyond the face edge the nearest edge answers.
  EXPECT_NEAR(*sample_tile_height(g, key, {2, 0, 1}), 64.0 + 100 * 32, 1e-2);
  EXPECT_FALSE(sample_tile_height(g, key, {0, 0, -1}).has_value());
  // One sample fewer than 65 * 65 = 4225 is refused.
  EXPECT_FALSE(sample_tile_height(std::span(g).first(4224), key, {0, 0, 1}).has_value());
}

TEST(TerrainProbe, FinestLoadedTileAnswers) {
  TerrainHeights th;
  const Vec3d d = *face_uv_to_dir(2, 0.3, 0.7);
  EXPECT_FALSE(terrain_height_at(th, d).has_value());
  th.tiles[{0, 1, 2, 1}] = grid(5);
  // Keys are x, y, face, level. At level 6 the face has 64 tiles a side: 0.3 * 64 = 19.2 and 0.7 *
  // 64 = 44.8 give tile (19, 44).
  th.tiles[{19, 44, 2, 6}] = grid(6);
  th.tiles[{76, 179, 2, 8}] = grid(8);
  EXPECT_EQ(terrain_height_at(th, d), 8.0f);
  th.tiles.erase({76, 179, 2, 8});
  EXPECT_EQ(terrain_height_at(th, d), 6.0f);
  // A face-edge direction (u = 1) looks up the last column at every level.
  th.tiles.clear();
  // At level 10, u = 1 would give column 1024, one past the end, so it must be held at 1023.
  th.tiles[{1023, 512, 0, 10}] = grid(3);
  EXPECT_EQ(terrain_height_at(th, {1, 0, -1}), 3.0f);
}

TEST(TerrainProbe, NormalLeansOutwardAndSeaFloorIsLifted) {
  TerrainHeights empty;
  const Vec3d d = normalize_or_zero(Vec3d{0.2, 0.3, 0.9});
  const Vec3f n = terrain_normal_at(empty, d);
  // The cross product's length is the sine of the angle between the two, so a tilt of about
  // 0.00085 is expected even with no tiles loaded.
  EXPECT_NEAR(length3(cross3(Vec3d(n), d)), 0.0012 / std::sqrt(2.0), 1e-6);  // float precision
  TerrainHeights sea;
  sea.tiles[{0, 0, 4, 0}] = grid(-50);
  // A floor at -50 counts as height 0; otherwise the radius would be 12692.
  EXPECT_NEAR(glm::length(surface_transform_at({0, 0, 1}, std::nullopt, sea, 1).translation), 12742.0f, 1e-3);
}

TEST(TerrainProbe, CursorHitRefinesOntoTheGround) {
  TerrainHeights flat;
  for (std::uint8_t f = 0; f < 6; ++f) flat.tiles[{0, 0, f, 0}] = grid(100);
  const CameraRay down{{0, 0, 20000}, {0, 0, -1}};
  EXPECT_FALSE(cursor_planet_hit(std::nullopt, flat).has_value());
  EXPECT_FALSE(cursor_planet_hit(CameraRay{{0, 0, 20000}, {0, 1, 0}}, flat).has_value());
  // Slightly off-axis so the hit point moves with the radius.
  const CameraRay slant{{3000, 0, 20000}, glm::normalize(Vec3f{-0.2f, 0.0f, -1.0f})};
  const Vec3d p = *cursor_planet_hit(slant, flat);
  const Vec3d o(slant.origin), dir = normalize_or_zero(Vec3d(slant.direction));
  // On the ray, at radius 12842.
  const double b = 2 * dot3(dir, o), c = dot3(o, o) - 12842.0 * 12842.0;
  // The smaller root of the quadratic is where the ray enters the sphere. The hit is compared as a
  // unit direction, not as a position.
  const Vec3d expect = normalize_or_zero(o + (-b - std::sqrt(b * b - 4 * c)) * 0.5 * dir);
  EXPECT_NEAR(length3(p - expect), 0.0, 1e-9);
  EXPECT_NEAR(length3(*cursor_planet_hit(down, TerrainHeights{}) - Vec3d{0, 0, 1}), 0.0, 1e-12);
}

TEST(TerrainProbe, SurfaceTransformFacesForward) {
  TerrainHeights th;
  th.tiles[{0, 0, 4, 0}] = grid(20);
  const SurfaceTransform t = surface_transform_at({0, 0, 1}, std::nullopt, th, 2.0f);
  EXPECT_NEAR(t.translation.z, 12762.0f, 1e-2);
  EXPECT_EQ(t.scale, Vec3f(2.0f));
  const Vec3f z = t.rotation * Vec3f(0, 0, 1), y = t.rotation * Vec3f(0, 1, 0);
  EXPECT_NEAR(glm::length(z - Vec3f(0, 1, 0)), 0.0f, 1e-6);  // the fixed perpendicular
  EXPECT_NEAR(glm::length(y - Vec3f(0, 0, 1)), 0.0f, 1e-6);
  // The forward vector is flattened onto the ground, so (1, 0, 5) faces (1, 0, 0). One parallel to
  // up leaves nothing and falls back to the fixed perpendicular.
  const SurfaceTransform f = surface_transform_at({0, 0, 1}, Vec3f{1, 0, 5}, th, 1.0f);
  EXPECT_NEAR(glm::length(f.rotation * Vec3f(0, 0, 1) - Vec3f(1, 0, 0)), 0.0f, 1e-6);
  const SurfaceTransform par = surface_transform_at({0, 0, 1}, Vec3f{0, 0, 3}, th, 1.0f);
  EXPECT_NEAR(glm::length(par.rotation * Vec3f(0, 0, 1) - Vec3f(0, 1, 0)), 0.0f, 1e-6);
}

}  // namespace
}  // namespace quarn::core
