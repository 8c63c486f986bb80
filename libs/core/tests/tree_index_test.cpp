#include "quarn/core/tree_index.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
}  // namespace quarn::core
