/*
 * Checks the tree of splits and leaves that arranges the editor's tabs, and the pointer geometry
 * around it. The layout tests start from Dock::initial(), change the tree and read the result back
 * as rectangles from layout(). Leaves are looked up by tab before each use, because closing and
 * moving tabs adds and removes leaves. The free functions for splitter dragging, viewport hover
 * and drop zones are tested on plain rectangles.
 */
#include "dev/editor/dock.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quarn::plugins::editor {
namespace {

// Lays the dock out with a minimum pane size of zero, so the rectangles follow the split fractions
// alone. A tab that is not docked gives an empty Rect.
Rect rect_of(const Dock& d, EditorTab tab, const Rect& area) {
  std::vector<Dock::LeafRect> leaves;
  std::vector<Dock::Splitter> splitters;
  d.layout(area, 0.0f, leaves, splitters);
  const auto leaf = d.leaf_of(tab);
  for (const auto& l : leaves)
    if (leaf && l.leaf == *leaf) return l.rect;
  return {};
}

TEST(EditorDock, InitialLayoutShares) {
  const Dock d = Dock::initial();
  // A large area makes the fractions readable to four digits, with a few points of slack for the
  // splitters.
  const Rect area{{0, 0}, {10000, 10000}};
  const Rect h = rect_of(d, EditorTab::Hierarchy, area), v = rect_of(d, EditorTab::Viewport, area),
             b = rect_of(d, EditorTab::Gallery, area), i = rect_of(d, EditorTab::Inspector, area);
  // The Hierarchy has 22% of what the Inspector leaves: 0.22 * 7800 = 1716.
  EXPECT_NEAR(h.max.x, 1716, 3);
  EXPECT_NEAR(v.min.x, 1716, 3);
  EXPECT_NEAR(v.max.x, 7800, 3);
  EXPECT_NEAR(v.max.y, 6800, 3);
  EXPECT_NEAR(b.min.y, 6800, 3);
  EXPECT_NEAR(i.min.x, 7800, 3);
  EXPECT_EQ(d.leaf_of(EditorTab::Gallery), d.leaf_of(EditorTab::World));
  const auto& bottom = d.node(*d.leaf_of(EditorTab::Gallery));
  EXPECT_EQ(bottom.tabs, (std::vector<EditorTab>{EditorTab::Gallery, EditorTab::Models, EditorTab::World}));
  EXPECT_EQ(bottom.active, 0u);
  EXPECT_EQ(d.focused(), *d.leaf_of(EditorTab::Gallery));
}

TEST(EditorDock, FractionsStayInRangeAndPanesKeepTheirMinimum) {
  Dock d = Dock::initial();
  // The test needs the root to be a split; the assertion below stops it before set_fraction gets a
  // leaf or no node.
  const NodeId split = d.node(d.root()).kind == DockNode::Kind::Split ? d.root() : kNoNode;
  ASSERT_NE(split, kNoNode);
  for (float f : {-3.0f, 7.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    d.set_fraction(split, f);
    const float got = d.node(split).fraction;
    EXPECT_TRUE(got >= 0.0f && got <= 1.0f) << f;
  }
  const Rect extent{{0, 0}, {100, 50}};
  // The pointer is held the minimum away from both ends: 10 of 100 points gives 0.1 and 0.9. The
  // flag selects the width; along the height of 50 the same minimum would give 0.2.
  EXPECT_FLOAT_EQ(fraction_for_pointer(extent, true, -500.0f, 10.0f), 0.1f);
  EXPECT_FLOAT_EQ(fraction_for_pointer(extent, true, 500.0f, 10.0f), 0.9f);
  EXPECT_FLOAT_EQ(fraction_for_pointer(Rect{}, true, 5.0f, 10.0f), 0.5f);  // 0/0
  EXPECT_FLOAT_EQ(fraction_for_pointer(extent, false, std::numeric_limits<float>::quiet_NaN(), 10.0f), 0.5f);
  // Zero is a legal fraction, so it is layout() that has to keep the pane from vanishing.
  d.set_fraction(split, 0.0f);
  std::vector<Dock::LeafRect> leaves;
  std::vector<Dock::Splitter> splitters;
  d.layout(Rect{{0, 0}, {1000, 800}}, 48.0f, leaves, splitters);
  // The split's first side keeps the minimum; nested panes share what it has.
  ASSERT_EQ(leaves.size(), 4u);
  for (const auto& l : leaves) EXPECT_GT(l.rect.width(), 0.0f);
  ASSERT_FALSE(splitters.empty());
  EXPECT_EQ(splitters[0].split, d.root());
  // Two points of slack, since the splitter's rectangle may start slightly before the boundary.
  EXPECT_GE(splitters[0].rect.min.x, 48.0f - 2.0f);
}

// A collapsed leaf below the viewport shrinks to its bar and gives the rest
// back; opened again it has its old share. Beside another leaf it keeps its width.
TEST(EditorDock, ACollapsedLeafKeepsOnlyItsBar) {
  Dock d = Dock::initial();
  const Rect area{{0, 0}, {1000, 1000}};
  // Uses a minimum of 48, which is also the height a collapsed leaf is expected to keep. The tab
  // must be docked, because its leaf is dereferenced.
  auto layout = [&](EditorTab tab) {
    std::vector<Dock::LeafRect> leaves;
    std::vector<Dock::Splitter> splitters;
    d.layout(area, 48.0f, leaves, splitters);
    for (const auto& l : leaves)
      if (l.leaf == *d.leaf_of(tab)) return l.rect;
    return Rect{};
  };
  const Rect bottom = layout(EditorTab::Gallery);
  d.set_collapsed(*d.leaf_of(EditorTab::Gallery), true);
  EXPECT_NEAR(layout(EditorTab::Gallery).height(), 48.0f, 2.0f);
  EXPECT_NEAR(layout(EditorTab::Viewport).max.y, 1000.0f - 48.0f, 2.0f);
  d.set_collapsed(*d.leaf_of(EditorTab::Gallery), false);
  // Exactly equal, not just near: collapsing must leave the stored fraction untouched.
  EXPECT_EQ(layout(EditorTab::Gallery).min.y, bottom.min.y);
  d.set_collapsed(*d.leaf_of(EditorTab::Inspector), true);
  // The Inspector's left edge stays at 78% of 1000.
  EXPECT_NEAR(layout(EditorTab::Inspector).min.x, 780.0f, 2.0f);
}

TEST(EditorDock, CloseEjectMoveAndCloseAll) {
  Dock d = Dock::initial();
  d.close(EditorTab::Gallery);
  d.close(EditorTab::Models);
  ASSERT_TRUE(d.leaf_of(EditorTab::World));
  d.close(EditorTab::World);  // the bottom leaf goes with its last tab
  EXPECT_FALSE(d.contains(EditorTab::World));
  EXPECT_TRUE(d.leaf_of(EditorTab::Viewport));
  const Rect area{{0, 0}, {1000, 1000}};
  EXPECT_NEAR(rect_of(d, EditorTab::Viewport, area).max.y, 1000, 1);  // the viewport takes the room

  // An ejected tab has no leaf in the tree; it lives in floating() until a move docks it again,
  // which must also remove the floating entry.
  d.eject(EditorTab::Hierarchy);
  EXPECT_FALSE(d.leaf_of(EditorTab::Hierarchy));
  ASSERT_EQ(d.floating().size(), 1u);
  d.move(EditorTab::Hierarchy, *d.leaf_of(EditorTab::Inspector), DropZone::Center);
  EXPECT_EQ(d.leaf_of(EditorTab::Hierarchy), d.leaf_of(EditorTab::Inspector));
  EXPECT_TRUE(d.floating().empty());
  d.move(EditorTab::Hierarchy, *d.leaf_of(EditorTab::Viewport), DropZone::Bottom);
  EXPECT_NE(d.leaf_of(EditorTab::Hierarchy), d.leaf_of(EditorTab::Viewport));
  // The Bottom zone halves the target leaf. The viewport has had the full height of 1000 since the
  // bottom leaf went, so the new leaf starts at 500.
  EXPECT_NEAR(rect_of(d, EditorTab::Hierarchy, area).min.y, 500, 3);

  // The Hierarchy has already moved out of this leaf, so only the Inspector is lost.
  d.close_leaf(*d.leaf_of(EditorTab::Inspector));
  EXPECT_FALSE(d.contains(EditorTab::Inspector));
  EXPECT_TRUE(d.contains(EditorTab::Viewport));
  EXPECT_TRUE(d.contains(EditorTab::Hierarchy));
}

TEST(EditorDock, ViewportHoverNeedsTwoPointsOfMargin) {
  const Rect r{{100, 100}, {300, 200}};
  EXPECT_FALSE(viewport_hovered(r, glm::vec2(101, 150), true));
  EXPECT_TRUE(viewport_hovered(r, glm::vec2(103, 150), true));
  EXPECT_TRUE(viewport_hovered(r, glm::vec2(102, 102), true));  // inclusive
  EXPECT_FALSE(viewport_hovered(r, glm::vec2(150, 150), false));  // another window above
  EXPECT_FALSE(viewport_hovered(r, std::nullopt, true));
  // A margin of two on both sides leaves the range 2 to 2. The inclusive comparison alone would
  // accept the point, so a rectangle without extent inside its margins has to be refused
  // separately.
  EXPECT_FALSE(viewport_hovered(Rect{{0, 0}, {4, 100}}, glm::vec2(2, 50), true));
  EXPECT_FALSE(viewport_hovered(Rect{{0, 0}, {100, 4}}, glm::vec2(50, 2), true));
  const float inf = std::numeric_limits<float>::infinity();
  // The inverted infinite rectangle stands for a panel that has not been drawn.
  EXPECT_FALSE(viewport_hovered(Rect{{inf, inf}, {-inf, -inf}}, glm::vec2(5, 5), true));
  // Five points from an edge selects that edge, and the middle selects Center.
  EXPECT_EQ(drop_zone(r, {105, 150}), DropZone::Left);
  EXPECT_EQ(drop_zone(r, {295, 150}), DropZone::Right);
  EXPECT_EQ(drop_zone(r, {200, 105}), DropZone::Top);
  EXPECT_EQ(drop_zone(r, {200, 195}), DropZone::Bottom);
  EXPECT_EQ(drop_zone(r, {200, 150}), DropZone::Center);
}

}  // namespace
}  // namespace quarn::plugins::editor
