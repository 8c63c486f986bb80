#include "quarn/core/tree_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quarn::core {
namespace {

// One index shared by the tests: 192 MiB is worth allocating once.
class TreeIndexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { index_ = new TreeIndex(); }
  static void TearDownTestSuite() { delete index_; }
  void TearDown() override {
    for (std::uint8_t f = 0; f < 6; ++f)
      for (auto& w : index_->face_words(f)) w = 0;
  }
  static TreeIndex* index_;
};
TreeIndex* TreeIndexTest::index_ = nullptr;

TEST_F(TreeIndexTest, BitLayoutAndBlob) {
  TreeIndex& idx = *index_;
  idx.set_tree(3, 70, 2, true);
  EXPECT_EQ(idx.face_words(3)[513], std::uint64_t{1} << 6);
  idx.set_tree(5, 16383, 16383, true);
  EXPECT_EQ(tree_index_count(idx), 2u);
  auto blob = tree_index_to_bytes(idx);
  ASSERT_EQ(blob.size(), 201326592u);
  EXPECT_EQ(blob[3 * 0x2000000 + 513 * 8], 0x40);
  auto back = tree_index_from_bytes(blob);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->has_tree(3, 70, 2));
  EXPECT_TRUE(back->has_tree(5, 16383, 16383));
  EXPECT_EQ(tree_index_count(*back), 2u);
  blob.push_back(0);
  EXPECT_FALSE(tree_index_from_bytes(blob).has_value());
  blob.resize(blob.size() - 2);
  EXPECT_FALSE(tree_index_from_bytes(blob).has_value());
}

TEST_F(TreeIndexTest, SearchesNearestFirstWithinRadius) {
  TreeIndex& idx = *index_;
  // Centre on the face normal; cells (8191, 8191) and (8192, 8192) are mirror
  // images through it, at exactly equal angles.
  const Vec3d c{0, 0, 1};
  idx.set_tree(4, 8191, 8191, true);
  idx.set_tree(4, 8192, 8192, true);
  idx.set_tree(4, 8188, 8192, true);
  idx.set_tree(4, 8203, 8192, true);
  EXPECT_TRUE(trees_within_radius(idx, c, {}, 0.0).empty());
  const auto near = trees_within_radius(idx, c, {}, 1.2216239499524275);
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0].cell, pack_cell_id(4, 8191, 8191));  // scan order: w = -1 comes first
  EXPECT_EQ(near[1].cell, pack_cell_id(4, 8192, 8192));
  EXPECT_EQ(near[0].dir, *cell_center_dir(near[0].cell));

  const auto wide = trees_within_radius(idx, c * 5.0, {pack_cell_id(4, 8192, 8192)}, 8.0);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0].cell, pack_cell_id(4, 8191, 8191));
  EXPECT_EQ(wide[1].cell, pack_cell_id(4, 8188, 8192));
  for (double bad : {-3.0, std::numeric_limits<double>::quiet_NaN()}) EXPECT_TRUE(trees_within_radius(idx, c, {}, bad).empty());

  // A cell centre exactly at the radius is included.
  const Vec3d far = *cell_center_dir(pack_cell_id(4, 8203, 8192));
  const double exact = std::acos(std::min(std::max(dot3(c, far), -1.0), 1.0)) * PLANET_RADIUS;
  const auto all = trees_within_radius(idx, c, {}, exact);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back().cell, pack_cell_id(4, 8203, 8192));
  EXPECT_EQ(trees_within_radius(idx, c, {}, std::nextafter(exact, 0.0)).size(), 3u);
}

// The search by its definition: every point of a square lattice one face-centre
// cell apart around the centre, each point's cell by dir_to_face_uv, trees
// kept once (first hit) and ordered by angle, ties in lattice order.
std::vector<TreeHit> lattice_reference(const TreeIndex& index, const Vec3d& centre, double radius) {
  constexpr double kStep = 9.587379924285257e-05;
  const Vec3d c = normalize_or_zero(centre);
  const TangentFrame tf = tangent_frame(c);
  const auto n = static_cast<std::int64_t>(std::ceil(radius / (kStep * PLANET_RADIUS)));
  std::vector<std::pair<double, TreeHit>> found;
  std::unordered_set<CellId> seen;
  for (std::int64_t w = -n; w <= n; ++w) {
    for (std::int64_t e = -n; e <= n; ++e) {
      const Vec3d off = static_cast<double>(e) * tf.t1 + static_cast<double>(w) * tf.t2;
      const FaceUv f = dir_to_face_uv(normalize_or_zero(c + off * kStep));
      const double fi = std::floor(f.u * 16384.0), fj = std::floor(f.v * 16384.0);
      if (!(fi < 16384.0) || !(fj < 16384.0)) continue;
      const auto i = static_cast<std::uint32_t>(fi), j = static_cast<std::uint32_t>(fj);
      if (!index.has_tree(f.face, i, j) || !seen.insert(pack_cell_id(f.face, i, j)).second) continue;
      const Vec3d d = *cell_center_dir(pack_cell_id(f.face, i, j));
      const double angle = std::acos(std::clamp(dot3(c, d), -1.0, 1.0));
      if (angle * PLANET_RADIUS <= radius) found.push_back({angle, {pack_cell_id(f.face, i, j), d}});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TreeHit> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

TEST_F(TreeIndexTest, SearchFindsWhatTheLatticeRuleFinds) {
  TreeIndex& idx = *index_;
  // Centres on a face centre (mirror ties), on lattice-aligned cell edges,
  // beside a face edge and at a cube corner, where points cross onto other
  // faces. Around each a dense forest (one in three of the cells the lattice
  // reaches) or a sparse one (one in twenty of all cells, also those no
  // lattice point reaches, which the search must leave out).
  struct Forest {
    const char* name;
    std::uint64_t one_in;
    bool every_cell;
  };
  const Forest forests[] = {{"dense on the lattice's cells", 3, false}, {"sparse on every cell", 20, true}};
  std::mt19937_64 rng(5);
  const std::vector<Vec3d> centres = {
      {0, 0, 1}, *cell_center_dir(pack_cell_id(4, 9000, 7000)), *face_uv_to_dir(4, 0.25, 0.5),
      *face_uv_to_dir(4, 0.9999, 0.4), *face_uv_to_dir(0, 0.99995, 0.99993), normalize_or_zero(Vec3d{1, 1, 1}),
      *face_uv_to_dir(2, 0.3141, 0.2718)};
  for (const Forest& forest : forests) {
    for (std::uint8_t f = 0; f < 6; ++f)
      for (auto& w : idx.face_words(f)) w = 0;
    for (const Vec3d& c : centres) {
      for (const double radius : {10.0, 40.0}) {
        SCOPED_TRACE(::testing::Message() << forest.name << ", centre " << c.x << " " << c.y << " " << c.z
                                          << ", radius " << radius);
        const auto n = static_cast<std::int64_t>(std::ceil(radius / 1.2216239499524275)) + 2;
        if (forest.every_cell) {
          const FaceUv at = dir_to_face_uv(c);
          const auto ci = static_cast<std::int64_t>(at.u * 16384.0), cj = static_cast<std::int64_t>(at.v * 16384.0);
          for (std::int64_t j = std::max<std::int64_t>(cj - 2 * n, 0); j <= std::min<std::int64_t>(cj + 2 * n, 16383); ++j)
            for (std::int64_t i = std::max<std::int64_t>(ci - 2 * n, 0); i <= std::min<std::int64_t>(ci + 2 * n, 16383); ++i)
              if (rng() % forest.one_in == 0)
                idx.set_tree(at.face, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), true);
        } else {
          const TangentFrame tf = tangent_frame(c);
          for (std::int64_t w = -n; w <= n; ++w) {
            for (std::int64_t e = -n; e <= n; ++e) {
              const Vec3d p = normalize_or_zero(
                  c + (static_cast<double>(e) * tf.t1 + static_cast<double>(w) * tf.t2) * 9.587379924285257e-05);
              const FaceUv f = dir_to_face_uv(p);
              if (rng() % forest.one_in == 0)
                idx.set_tree(f.face, std::min(static_cast<std::uint32_t>(f.u * 16384.0), 16383u),
                             std::min(static_cast<std::uint32_t>(f.v * 16384.0), 16383u), true);
            }
          }
        }
        const auto got = trees_within_radius(idx, c, {}, radius);
        const auto want = lattice_reference(idx, c, radius);
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
          EXPECT_EQ(got[k].cell, want[k].cell) << k;
          EXPECT_EQ(got[k].dir, want[k].dir) << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarn::core
