/*
 * Checks which terrain tiles are drawn and requested for a camera, how tile strips are traced over
 * the ground, and how chunk geometry becomes mesh buffers. Selection starts at the root tiles of
 * the cube faces and descends while a tile is near enough to split. It reads chunk states from a
 * store and leaves its results in the draw, wanted and ready lists. The tests change the store
 * between runs to see a parent give way to its children.
 */
#include "quarn/core/tile_selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarn::core {
namespace {

bool has(const std::vector<TileKey>& v, const TileKey& k) { return std::find(v.begin(), v.end(), k) != v.end(); }

// Puts the camera above the centre of face 4, looking outwards. The selection points at this
// object's own store and previous set, so a copied Lod would still refer to the original's
// members.
struct Lod {
  ChunkStore store;
  std::unordered_set<TileKey> previous;
  TileSelection sel;
  explicit Lod(double distance, std::uint8_t max_level = 3, std::uint8_t min_level = 0) {
    sel.chunks = &store;
    sel.previous = &previous;
    sel.max_level = max_level;
    sel.min_level = min_level;
    sel.split_factor = 1.5;
    sel.view_direction = {0, 0, 1};
    sel.camera_position = Vec3d{0, 0, 1} * (PLANET_RADIUS + distance);
    // The angle from the camera's axis to the horizon. The floor of 12743 keeps the ratio below 1,
    // so the margin stays above zero even for a camera on the surface.
    sel.horizon_margin = std::acos(PLANET_RADIUS / std::max(length3(sel.camera_position), 12743.0));
  }
  void ready(const TileKey& k) { store.chunks[k] = ChunkState::Ready; }
};

TEST(TileSelection, EmptyStoreRequestsVisibleRootsOnly) {
  Lod lod(30000);
  select_all_terrain_tiles(lod.sel);
  EXPECT_TRUE(lod.sel.draw.empty());
  EXPECT_TRUE(has(lod.sel.wanted, {0, 0, 4, 0}));
  EXPECT_FALSE(has(lod.sel.wanted, {0, 0, 5, 0}));  // behind the planet
  Lod forced(30000, 3, 1);
  select_all_terrain_tiles(forced.sel);
  EXPECT_TRUE(has(forced.sel.wanted, {0, 0, 4, 1}));  // below min_level: split, children requested
}

TEST(TileSelection, ReplacesParentOnlyWhenChildrenAreBuilt) {
  Lod lod(3000, 1);
  const TileKey root{0, 0, 4, 0};
  lod.ready(root);
  select_all_terrain_tiles(lod.sel);
  EXPECT_EQ(lod.sel.draw, std::vector<TileKey>{root});
  for (const TileKey& c : tile_children(root)) EXPECT_TRUE(has(lod.sel.wanted, c));
  for (const TileKey& c : tile_children(root)) lod.ready(c);
  // Runs again on the same selection; the root drawn the first time must be gone, so the results
  // may not pile up between runs.
  select_all_terrain_tiles(lod.sel);
  EXPECT_FALSE(has(lod.sel.draw, root));
  for (const TileKey& c : tile_children(root)) EXPECT_TRUE(has(lod.sel.draw, c));
  // At max_level nothing splits further.
  for (const TileKey& c : lod.sel.draw) EXPECT_EQ(c.level, 1);
}

TEST(TileSelection, AnEmptyChildDoesNotHoldItsSiblingsBack) {
  Lod lod(3000, 1);
  const TileKey root{0, 0, 4, 0};
  lod.ready(root);
  const auto children = tile_children(root);
  for (std::size_t i = 1; i < 4; ++i) lod.ready(children[i]);
  // Empty counts as finished: if it counted as missing, the parent would stay and cover the three
  // ready siblings.
  lod.store.chunks[children[0]] = ChunkState::Empty;
  select_all_terrain_tiles(lod.sel);
  EXPECT_FALSE(has(lod.sel.draw, root)) << "the parent is replaced";
  EXPECT_FALSE(has(lod.sel.draw, children[0])) << "an empty tile is never drawn";
  for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(has(lod.sel.draw, children[i]));
  EXPECT_TRUE(has(lod.sel.wanted, children[0])) << "still asked for, so it can be tried again";
}

TEST(TileSelection, ReadyChildrenDescendEvenWithMissingGrandchildren) {
  Lod lod(300, 3);
  const TileKey root{0, 0, 4, 0};
  lod.ready(root);
  for (const TileKey& c : tile_children(root)) lod.ready(c);
  select_all_terrain_tiles(lod.sel);
  for (const TileKey& c : tile_children(root)) {
    // Children that the selection left out, for example as not visible, are not expected to be
    // drawn.
    if (!has(lod.sel.ready, c)) continue;
    EXPECT_TRUE(has(lod.sel.draw, c));
  }
  // No grandchild is in the store, so a request for one shows that the walk went below the ready
  // children.
  EXPECT_TRUE(has(lod.sel.wanted, tile_children(tile_children(root)[0])[3]) ||
              has(lod.sel.wanted, tile_children(tile_children(root)[3])[0]));
}

TEST(TileSelection, HysteresisKeepsASplitFartherAway) {
  const TileKey t{0, 0, 4, 0};
  // Split distance without hysteresis: span * R * k.
  const double limit = tile_span(0) * PLANET_RADIUS * 1.5;
  Lod lod(0, 3);
  lod.sel.camera_position = Vec3d{0, 0, 1} * (PLANET_RADIUS + limit * 1.1);
  EXPECT_FALSE(should_split(lod.sel, t));
  // A child among the previous tiles marks the parent as already split, which stretches the split
  // distance past 1.1 times the limit. This stops tiles from flickering when the camera hovers
  // near the boundary.
  lod.previous.insert(tile_children(t)[2]);
  EXPECT_TRUE(should_split(lod.sel, t));
  lod.sel.falloff_weight = 1.0;
  lod.sel.falloff_distance = 1000.0;  // far beyond: split distance shrinks by 45 %
  // With 45 % taken off, the stretch would have to double the distance to reach the camera at 1.1
  // times the limit.
  EXPECT_FALSE(should_split(lod.sel, t));
}

TEST(TraceTileStrip, WalksUntilTheGroundRises) {
  const TileKey key{0, 0, 4, 0};
  Vec3d before = *face_uv_to_dir(4, 0.5, 0.5);
  Vec3d end = normalize_or_zero(before + Vec3d{0.0001, 0, 0});
  std::vector<float> high(kTileSamples, 1.0f);
  // The end point is passed by reference and overwritten with the last point of the strip, so each
  // call gets a fresh copy.
  Vec3d e = end;
  auto pts = trace_tile_strip(high, key, e, before, 1.0);
  ASSERT_TRUE(pts.has_value());
  EXPECT_EQ(pts->size(), 11u);
  EXPECT_EQ(e, pts->back());
  Vec3d same = before;
  // With both points equal there is no direction to walk in.
  EXPECT_FALSE(trace_tile_strip(high, key, same, before, 1.0).has_value());
  std::vector<float> deep(kTileSamples, -1.0f);
  e = end;
  EXPECT_FALSE(trace_tile_strip(deep, key, e, before, 1.0).has_value());
  std::vector<float> low(kTileSamples, 0.0f);
  e = end;
  EXPECT_FALSE(trace_tile_strip(low, key, e, before, 0.05).has_value());
  // Steps of 150 units are about 0.48 grid columns: samples at columns 32.5,
  // 33.0, 33.4, 33.9, then 34.4, where the ground first rises above 0.4.
  std::vector<float> ramp(kTileSamples, 0.0f);
  for (int r = 0; r < 65; ++r) {
    // Column 34 stays below 0.4 on its own. At column 33.9 the height is about 0.27, at 34.4 about
    // 2.2, so the fifth sample is the first to pass.
    ramp[r * 65 + 34] = 0.3f;
    for (int c = 35; c < 65; ++c) ramp[r * 65 + c] = 5.0f;
  }
  e = end;
  auto rise = trace_tile_strip(ramp, key, e, before, 100.0);
  ASSERT_TRUE(rise.has_value());
  // Ground that is high from the start gave 11 points; four more steps before the rise make 15.
  EXPECT_EQ(rise->size(), 15u);
  // An end far outside the widened tile is refused.
  Vec3d outside = *face_uv_to_dir(4, 0.9, 0.5);
  // At level 1 this tile covers u from 0 to 0.5, so 0.9 lies well outside.
  EXPECT_FALSE(trace_tile_strip(high, TileKey{0, 0, 4, 1}, outside, *face_uv_to_dir(4, 0.89, 0.5), 1.0).has_value());
}

TEST(ChunkMesh, OnlyPresentAttributesInOrder) {
  ChunkGeometry g;
  g.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  g.normals.assign(3, {0, 0, 1});
  g.uv0.assign(3, {0, 0});
  g.indices = {0, 1, 2};
  // The geometry is moved in, so g must not be read afterwards. Streams left empty get no
  // attribute, and the others keep a fixed order.
  const MeshBuffers m = build_chunk_mesh(std::move(g));
  EXPECT_EQ(m.attributes, (std::vector<MeshAttribute>{MeshAttribute::Position, MeshAttribute::Normal, MeshAttribute::Uv0}));
  EXPECT_TRUE(m.has_indices);
  EXPECT_EQ(m.data.positions.size(), 3u);
}

}  // namespace
}  // namespace quarn::core
