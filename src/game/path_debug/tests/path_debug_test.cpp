// The navigation debug view's switch, requests and overlay mesh.

#include <gtest/gtest.h>

#include <cmath>

#include "game/path_debug/path_debug_plugin.hpp"

namespace quarn::game::path_debug {
namespace {

// A true first argument wins even over "0". Otherwise only unset, empty or exactly "0" mean off;
// "00" turns the view on, so the text is not read as a number.
TEST(PathDebug, StartSwitch) {
  EXPECT_TRUE(path_debug_on_at_start(true, "0"));
  EXPECT_FALSE(path_debug_on_at_start(false, "0"));
  EXPECT_FALSE(path_debug_on_at_start(false, ""));
  EXPECT_FALSE(path_debug_on_at_start(false, std::nullopt));
  EXPECT_TRUE(path_debug_on_at_start(false, "00"));
  EXPECT_TRUE(path_debug_on_at_start(false, "yes"));
}

// The expected values fit 1.5 times the distance, held between 60 and 1400: 100 gives 150, 20
// would give 30 and is raised, 2000 would give 3000 and is cut.
TEST(PathDebug, RequestRadiusFollowsTheDistance) {
  EXPECT_EQ(request_radius(20), 60.0 / 12742.0);
  EXPECT_EQ(request_radius(2000), 1400.0 / 12742.0);
  EXPECT_EQ(request_radius(100), 150.0 / 12742.0);
}

protocol::NavCell cell(double size, bool walkable) {
  const double a = size / 12742.0;
  protocol::NavCell c;
  c.corners = {protocol::Vec3d(0, 0, 1), protocol::Vec3d(a, 0, 1), protocol::Vec3d(a, a, 1), protocol::Vec3d(0, a, 1)};
  c.walkable = walkable;
  return c;
}

TEST(PathDebug, CellsFromTheServerAreCheckedAndTheMeshBounded) {
  // The unaltered cell passes, so each refusal below comes from the one corner changed.
  EXPECT_TRUE(cell_is_sound(cell(3, true)));
  auto zero = cell(3, true);
  zero.corners[2] = {0, 0, 0};
  EXPECT_FALSE(cell_is_sound(zero));
  auto nan = cell(3, true);
  nan.corners[1].x = NAN;
  EXPECT_FALSE(cell_is_sound(nan));
  // A small cell is one square; a 100-unit one is 14 × 14.
  EXPECT_EQ(build_region_mesh({cell(3, true)}, {}).vertices.size(), 4u);
  // Fourteen squares a side need fifteen vertices a side, 225 in all.
  EXPECT_EQ(build_region_mesh({cell(100, false)}, {}).vertices.size(), 15u * 15u);
  EXPECT_EQ(build_region_mesh({cell(100, false)}, {}).vertices[0].color, glm::vec4(1.0f, 0.18f, 0.15f, 0.62f));
  // At 225 vertices each, 2000 such cells would ask for 450,000.
  const std::vector<protocol::NavCell> many(2000, cell(100, true));
  EXPECT_LE(build_region_mesh(many, {}).vertices.size(), kMaxOverlayVertices);
  EXPECT_TRUE(build_region_mesh({}, {}).vertices.empty());
}

}  // namespace
}  // namespace quarn::game::path_debug
