// Layout of node trees, checked as rectangles in logical pixels (viewport
// 800 × 600). The cases marked "browser" are also in browser/layout_cases.html
// as HTML/CSS (box-sizing: border-box, each root absolutely placed in the
// viewport); headless Chromium 156 gave the same rectangles, and its numbers
// are the expected ones here (text widths included, DejaVu Sans).

#include <cmath>
#include <string>

#include "quarn/engine/ui/layout.hpp"
#include "ui_test_app.hpp"

namespace quarn::engine::ui {
namespace {

using testing::Rect;
using testing::Tree;

// One node tree and the boxes it must produce. The name becomes part of the gtest name, so it has
// to be unique and made of letters, digits or underscores.
struct LayoutCase {
  std::string name;
  // Parents are given to Tree::add as spawn indices; without an index, or with -1, the node is a
  // root.
  std::function<void(Tree&)> build;
  std::vector<Rect> expected;  // one per node, in spawn order
};

// Turns a node that is already in the tree into a text node, whose size then comes from its text
// unless the style sets one.
void add_text(Tree& t, Entity e, std::string value, float size) {
  Text text;
  text.value = std::move(value);
  text.font_size = size;
  t.world.insert(e, text);
}

std::vector<LayoutCase> cases() {
  std::vector<LayoutCase> c;
  // browser
  c.push_back({"RowWithGap", [](Tree& t) {
    // The second child starts after the first one's 50 and the gap of 10. Both have a height of
    // their own, so neither is stretched to 100.
    t.add([](Node& n) { n.width = px(400); n.height = px(100); n.column_gap = px(10); });
    t.add([](Node& n) { n.width = px(50); n.height = px(20); }, 0);
    t.add([](Node& n) { n.width = px(60); n.height = px(30); }, 0);
  }, {{0, 0, 400, 100}, {0, 0, 50, 20}, {60, 0, 60, 30}}});
  // browser
  c.push_back({"ColumnPaddingBorderStretch", [](Tree& t) {
    // Padding and border put the children at 10 + 2 = 12 and leave 200 - 24 = 176 for their width.
    // The height follows from the content: 12 + 30 + 4 + 30 + 12 = 88.
    t.add([](Node& n) {
      n.width = px(200); n.flex_direction = FlexDirection::Column;
      n.padding = UiRect::all(px(10)); n.border = UiRect::all(px(2)); n.row_gap = px(4);
    });
    t.add([](Node& n) { n.height = px(30); }, 0);
    t.add([](Node& n) { n.height = px(30); }, 0);
  }, {{0, 0, 200, 88}, {12, 12, 176, 30}, {12, 46, 176, 30}}});
  // Two children of 50 in 300 leave 200 free. Space-around gives each child 100, half on either
  // side, so they start at 50 and at 50 + 50 + 100 = 200. Space-evenly makes three parts of 66.67,
  // which puts the second at 66.67 + 50 + 66.67 = 183.33.
  for (auto [name, justify, x0, x1] : std::vector<std::tuple<std::string, JustifyContent, float, float>>{
           {"JustifyStart", JustifyContent::Start, 0, 50},
           {"JustifyEnd", JustifyContent::End, 200, 250},
           {"JustifyCenter", JustifyContent::Center, 100, 150},
           {"JustifySpaceBetween", JustifyContent::SpaceBetween, 0, 250},
           {"JustifySpaceAround", JustifyContent::SpaceAround, 50, 200},
           {"JustifySpaceEvenly", JustifyContent::SpaceEvenly, 66.67f, 183.33f}}) {
    // browser
    c.push_back({name, [j = justify](Tree& t) {
      // The mode is copied into both lambdas, because they run long after the loop variable it
      // came from is gone.
      t.add([j](Node& n) { n.width = px(300); n.height = px(50); n.justify_content = j; });
      t.add([](Node& n) { n.width = px(50); n.height = px(50); }, 0);
      t.add([](Node& n) { n.width = px(50); n.height = px(50); }, 0);
    }, {{0, 0, 300, 50}, {x0, 0, 50, 50}, {x1, 0, 50, 50}}});
  }
  // At its min height of 20 the child sits at 100 - 20 = 80 for the end and at 80 / 2 = 40 for the
  // centre; only stretching gives it the full 100.
  for (auto [name, align, y, h] : std::vector<std::tuple<std::string, AlignItems, float, float>>{
           {"AlignStart", AlignItems::Start, 0, 20},
           {"AlignEnd", AlignItems::End, 80, 20},
           {"AlignCenter", AlignItems::Center, 40, 20},
           {"AlignStretch", AlignItems::Stretch, 0, 100}}) {
    // browser
    c.push_back({name, [a = align](Tree& t) {
      t.add([a](Node& n) { n.width = px(200); n.height = px(100); n.align_items = a; });
      // A min height instead of a height leaves the cross size automatic; a fixed height would
      // rule out stretching.
      t.add([](Node& n) { n.width = px(50); n.min_height = px(20); }, 0);
    }, {{0, 0, 200, 100}, {0, y, 50, h}}});
  }
  // browser
  c.push_back({"AlignSelfOverridesParent", [](Tree& t) {
    // The parent would centre the child at 40; its own setting puts it at the end, 100 - 20 = 80.
    t.add([](Node& n) { n.width = px(200); n.height = px(100); n.align_items = AlignItems::Center; });
    t.add([](Node& n) { n.width = px(50); n.height = px(20); n.align_self = AlignSelf::End; }, 0);
  }, {{0, 0, 200, 100}, {0, 80, 50, 20}}});
  // browser
  c.push_back({"FlexGrowSharesFreeSpace", [](Tree& t) {
    // The 200 left over is shared 1 : 2, which adds 66.67 to the first child and 133.33 to the
    // second.
    t.add([](Node& n) { n.width = px(300); n.height = px(10); });
    t.add([](Node& n) { n.width = px(50); n.flex_grow = 1; }, 0);
    t.add([](Node& n) { n.width = px(50); n.flex_grow = 2; }, 0);
  }, {{0, 0, 300, 10}, {0, 0, 116.67f, 10}, {116.67f, 0, 183.33f, 10}}});
  // browser
  c.push_back({"FlexGrowStopsAtMaxWidth", [](Tree& t) {
    // Both children start at nothing and would get 150 each. The first stops at 100, and the 50 it
    // can't take goes to the second.
    t.add([](Node& n) { n.width = px(300); n.height = px(10); });
    t.add([](Node& n) { n.flex_grow = 1; n.max_width = px(100); }, 0);
    t.add([](Node& n) { n.flex_grow = 1; }, 0);
  }, {{0, 0, 300, 10}, {0, 0, 100, 10}, {100, 0, 200, 10}}});
  // browser
  c.push_back({"ShrinkInProportionToSize", [](Tree& t) {
    // The children overflow by 200. Split 150 : 250 that is 75 and 125, which halves both.
    t.add([](Node& n) { n.width = px(200); n.height = px(10); });
    t.add([](Node& n) { n.width = px(150); }, 0);
    t.add([](Node& n) { n.width = px(250); }, 0);
  }, {{0, 0, 200, 10}, {0, 0, 75, 10}, {75, 0, 125, 10}}});
  // browser
  c.push_back({"MinWidthStopsShrinking", [](Tree& t) {
    // An equal split of the 100 too much would bring both to 100. The first may not go below 140,
    // so the second gives up 90.
    t.add([](Node& n) { n.width = px(200); n.height = px(10); });
    t.add([](Node& n) { n.width = px(150); n.min_width = px(140); }, 0);
    t.add([](Node& n) { n.width = px(150); }, 0);
  }, {{0, 0, 200, 10}, {0, 0, 140, 10}, {140, 0, 60, 10}}});
  // browser
  c.push_back({"PercentOfParentContentBox", [](Tree& t) {
    // The percentages apply to what the padding leaves, 360 × 160, not to the outer 400 × 200.
    t.add([](Node& n) { n.width = px(400); n.height = px(200); n.padding = UiRect::all(px(20)); });
    t.add([](Node& n) { n.width = percent(50); n.height = percent(25); }, 0);
  }, {{0, 0, 400, 200}, {20, 20, 180, 40}}});
  // browser
  c.push_back({"PercentPaddingFollowsParentWidth", [](Tree& t) {
    // Vertical padding, too, is a share of the parent's width: 10% of 400 is 40 above and 40
    // below. Taken from the height of 300 it would give 60 in all instead of 80. Aligning to the
    // start keeps the box from being stretched to 300.
    t.add([](Node& n) { n.width = px(400); n.height = px(300); n.align_items = AlignItems::Start; });
    t.add([](Node& n) { n.padding = UiRect::axes(percent(5), percent(10)); }, 0);
  }, {{0, 0, 400, 300}, {0, 0, 40, 80}}});
  // browser
  c.push_back({"ViewportUnitsAndMinMax", [](Tree& t) {
    // A quarter of 800 and half of 600 give the first root its 200 × 300. In the second, a tenth
    // of 600 is 60 and the max height cuts it to 50. Roots don't push each other along, so both
    // start at the origin.
    t.add([](Node& n) { n.width = vw(25); n.min_height = vh(50); });
    t.add([](Node& n) { n.width = px(100); n.height = vh(10); n.max_height = px(50); }, -1);
  }, {{0, 0, 200, 300}, {0, 0, 100, 50}}});
  // browser
  c.push_back({"MaxWidthPercentOfParent", [](Tree& t) {
    // Half of 300 caps the width at 150. With shrinking switched off, the max size is the only
    // thing that can narrow the child.
    t.add([](Node& n) { n.width = px(300); n.height = px(20); });
    t.add([](Node& n) { n.width = px(250); n.max_width = percent(50); n.flex_shrink = 0; }, 0);
  }, {{0, 0, 300, 20}, {0, 0, 150, 20}}});
  // browser
  c.push_back({"AbsoluteInsetsFromPaddingBox", [](Tree& t) {
    // Insets are measured from the inside of the border, an area of 390 × 290 starting at (5, 5);
    // the padding has no effect on them. The right-hand node lands at 5 + 390 - 50 = 345. In the
    // third, left and right together set the width, and top is 145 + 5 = 150. In the last, left is
    // 97.5 + 5 and the y position is 295 - 22 - 10 = 263.
    t.add([](Node& n) { n.width = px(400); n.height = px(300); n.padding = UiRect::all(px(10)); n.border = UiRect::all(px(5)); });
    t.add([](Node& n) { n.position_type = PositionType::Absolute; n.left = px(10); n.top = px(20); n.width = px(50); n.height = px(50); }, 0);
    t.add([](Node& n) { n.position_type = PositionType::Absolute; n.right = px(0); n.bottom = px(0); n.width = px(50); n.height = px(50); }, 0);
    t.add([](Node& n) { n.position_type = PositionType::Absolute; n.left = px(0); n.right = px(0); n.top = percent(50); n.height = px(20); }, 0);
    t.add([](Node& n) { n.position_type = PositionType::Absolute; n.left = percent(25); n.bottom = px(22); n.width = percent(10); n.height = px(10); }, 0);
  }, {{0, 0, 400, 300}, {15, 25, 50, 50}, {345, 245, 50, 50}, {5, 150, 390, 20}, {102.5f, 263, 39, 10}}});
  // browser
  c.push_back({"AbsoluteRootsInViewport", [](Tree& t) {
    // Insets of a root count from the viewport's edges: 600 - 22 - 40 = 538 from the bottom, 800 -
    // 12 - 100 = 688 from the right.
    t.add([](Node& n) { n.position_type = PositionType::Absolute; n.left = px(0); n.right = px(0); n.bottom = px(22); n.height = px(40); });
    t.add([](Node& n) { n.position_type = PositionType::Absolute; n.right = px(12); n.top = px(96); n.width = px(100); n.height = px(30); });
    t.add([](Node& n) { n.position_type = PositionType::Absolute; n.width = percent(100); n.height = percent(100); });
  }, {{0, 538, 800, 40}, {688, 96, 100, 30}, {0, 0, 800, 600}}});
  // browser
  c.push_back({"AbsoluteWithoutInsetsFollowsJustifyAndAlign", [](Tree& t) {
    // With no insets the node goes where the parent would put a lone child: (200 - 20) / 2 across
    // and (100 - 10) / 2 down.
    t.add([](Node& n) { n.width = px(200); n.height = px(100); n.justify_content = JustifyContent::Center; n.align_items = AlignItems::Center; });
    t.add([](Node& n) { n.position_type = PositionType::Absolute; n.width = px(20); n.height = px(10); }, 0);
  }, {{0, 0, 200, 100}, {90, 45, 20, 10}}});
  // browser
  c.push_back({"NegativeMarginPullsSibling", [](Tree& t) {
    // The second child starts at 100 - 20 = 80, and the third follows it at 180 + 5. Margins of
    // -10 above and below let the third stretch to 50 + 20 = 70, starting at -10.
    t.add([](Node& n) { n.width = px(300); n.height = px(50); });
    t.add([](Node& n) { n.width = px(100); }, 0);
    t.add([](Node& n) { n.width = px(100); n.margin = UiRect::only_left(px(-20)); }, 0);
    t.add([](Node& n) { n.width = px(50); n.margin = UiRect::axes(px(5), px(-10)); }, 0);
  }, {{0, 0, 300, 50}, {0, 0, 100, 50}, {80, 0, 100, 50}, {185, -10, 50, 70}}});
  // browser
  c.push_back({"RelativeInsetsShiftOnlyThatNode", [](Tree& t) {
    // Right and bottom shift the node the opposite way: 100 - 30 = 70 and 0 - 10. The second child
    // is shifted from 100, its place in the row, which the first one's move to 10 has not altered.
    t.add([](Node& n) { n.width = px(300); n.height = px(50); });
    t.add([](Node& n) { n.width = px(100); n.left = px(10); n.top = px(5); }, 0);
    t.add([](Node& n) { n.width = px(100); n.right = px(30); n.bottom = px(10); }, 0);
  }, {{0, 0, 300, 50}, {10, 5, 100, 50}, {70, -10, 100, 50}}});
  // browser
  c.push_back({"DisplayNoneTakesNoSpace", [](Tree& t) {
    // The hidden child takes its gap away with it: the third starts at 50 + 10 = 60, not 70. Its
    // own box is reported as empty.
    t.add([](Node& n) { n.width = px(300); n.height = px(50); n.column_gap = px(10); });
    t.add([](Node& n) { n.width = px(50); }, 0);
    t.add([](Node& n) { n.width = px(50); n.display = Display::None; }, 0);
    t.add([](Node& n) { n.width = px(50); }, 0);
  }, {{0, 0, 300, 50}, {0, 0, 50, 50}, {0, 0, 0, 0}, {60, 0, 50, 50}}});
  // browser
  c.push_back({"AutoSizeWrapsChildrenAndPadding", [](Tree& t) {
    // A root without a size wraps its content: 11.5 + 78 + 8 + 30 + 11.5 = 139 wide and 10 + 78 +
    // 10 = 98 high. The smaller child is centred against the larger, at 10 + (78 - 20) / 2 = 39.
    t.add([](Node& n) { n.padding = UiRect::axes(px(11.5f), px(10)); n.column_gap = px(8); n.align_items = AlignItems::Center; });
    t.add([](Node& n) { n.width = px(78); n.height = px(78); }, 0);
    t.add([](Node& n) { n.width = px(30); n.height = px(20); }, 0);
  }, {{0, 0, 139, 98}, {11.5f, 10, 78, 78}, {97.5f, 39, 30, 20}}});
  // browser
  c.push_back({"NestedColumnInsideRow", [](Tree& t) {
    // The column wraps its children to 200 × (40 + 8 + 60). The row centres it at (500 - 200) / 2
    // = 150 and puts it at the end, 200 - 108 = 92. Within the column the narrower child is
    // centred again, at 150 + 40 = 190.
    t.add([](Node& n) { n.width = px(500); n.justify_content = JustifyContent::Center; n.align_items = AlignItems::End; n.height = px(200); });
    t.add([](Node& n) { n.flex_direction = FlexDirection::Column; n.row_gap = px(8); n.align_items = AlignItems::Center; }, 0);
    t.add([](Node& n) { n.width = px(120); n.height = px(40); }, 1);
    t.add([](Node& n) { n.width = px(200); n.height = px(60); }, 1);
  }, {{0, 0, 500, 200}, {150, 92, 200, 108}, {190, 92, 120, 40}, {150, 140, 200, 60}}});
  // browser
  c.push_back({"BorderBoxNeverSmallerThanPaddingAndBorder", [](Tree& t) {
    // Padding and border need 9 on each side, and that wins over the smaller size asked for.
    t.add([](Node& n) { n.width = px(10); n.height = px(10); n.padding = UiRect::all(px(8)); n.border = UiRect::all(px(1)); });
  }, {{0, 0, 18, 18}}});
  // browser
  c.push_back({"TextWrapsAtMaxWidth", [](Tree& t) {
    // The height is that of three lines, each about 1.2 times the font size of 16. The box takes
    // the full max width even though no line need be exactly that long.
    add_text(t, t.add([](Node& n) { n.max_width = px(100); }), "Build a house near the river", 16);
  }, {{0, 0, 100, 57.563f}}});
  // browser
  c.push_back({"TextLineHeight", [](Tree& t) {
    // The newline forces a second line: two lines at about 1.2 × 13 give 31.19. The width is that
    // of the longer one.
    add_text(t, t.add({}), "Connecting\nnow", 13);
  }, {{0, 0, 73.859f, 31.188f}}});
  // browser
  c.push_back({"TextInPaddedRow", [](Tree& t) {
    // The text keeps its own size, and the row adds 7 + 1 on each side and 4 + 1 above and below
    // it.
    t.add([](Node& n) { n.padding = UiRect::axes(px(7), px(4)); n.border = UiRect::all(px(1)); });
    add_text(t, t.add({}, 0), "Resume game", 12);
  }, {{0, 0, 101.969f, 24.391f}, {8, 5, 85.969f, 14.391f}}});
  // browser: the HUD's build tooltip
  c.push_back({"TooltipWrapsInsideMaxWidths", [](Tree& t) {
    // The full-width root only serves to centre the panel. The long text fills its max width of
    // 240, so the panel is 240 + 23 = 263 wide, under its limit of 290, and starts at (800 - 263)
    // / 2 = 268.5. The heights add up to 113.78 and the bottom edge is at 600 - 198 = 402, which
    // gives the y position. Between the texts, margins add to the row gap and do not merge with
    // it.
    t.add([](Node& n) { n.position_type = PositionType::Absolute; n.left = px(0); n.right = px(0); n.bottom = px(198); n.justify_content = JustifyContent::Center; });
    t.add([](Node& n) { n.flex_direction = FlexDirection::Column; n.max_width = px(290); n.padding = UiRect::axes(px(11.5f), px(10)); n.row_gap = px(4); }, 0);
    add_text(t, t.add({}, 1), "Warehouse", 15);
    add_text(t, t.add([](Node& n) { n.max_width = px(240); n.margin = UiRect::only_top(px(4)); }, 1),
             "Stores wood, stone and food for the whole settlement; villagers carry goods here.", 11.5f);
    add_text(t, t.add([](Node& n) { n.margin = UiRect::only_top(px(8)); }, 1), "Cost: 40 wood, 20 stone", 12);
  }, {{0, 288.219f, 800, 113.781f}, {268.5f, 288.219f, 263, 113.781f}, {280, 298.219f, 240, 18},
      {280, 324.219f, 240, 41.391f}, {280, 377.609f, 240, 14.391f}}});
  // browser: the HUD's info panel
  c.push_back({"InfoPanelColumn", [](Tree& t) {
    // The panel grows upwards from its bottom edge at 600 - 16 = 584. The children have 240 - 23 =
    // 217 of width. The bar inside the third node can take 100% of the height because that node's
    // 10 is fixed, and each top margin comes on top of the row gap of 5.
    t.add([](Node& n) { n.position_type = PositionType::Absolute; n.left = px(16); n.bottom = px(16); n.width = px(240); n.flex_direction = FlexDirection::Column; n.padding = UiRect::axes(px(11.5f), px(10)); n.row_gap = px(5); });
    add_text(t, t.add({}, 0), "House of the river ford", 15);
    t.add([](Node& n) { n.width = percent(100); n.height = px(10); n.margin = UiRect::only_top(px(8)); }, 0);
    t.add([](Node& n) { n.width = percent(100); n.height = percent(100); }, 2);
    add_text(t, t.add([](Node& n) { n.margin = UiRect::only_top(px(3)); }, 0), "Health 80 / 100", 11);
    t.add([](Node& n) { n.margin = UiRect::only_top(px(10)); n.column_gap = px(8); }, 0);
    t.add([](Node& n) { n.width = px(78); n.height = px(78); }, 5);
  }, {{16, 408.813f, 240, 175.188f}, {27.5f, 418.813f, 217, 18}, {27.5f, 449.813f, 217, 10}, {27.5f, 449.813f, 217, 10},
      {27.5f, 467.813f, 217, 13.188f}, {27.5f, 496, 217, 78}, {27.5f, 496, 78, 78}}});
  // Wrapped rows (flex-wrap: wrap, align-content: flex-start).
  c.push_back({"WrapBreaksIntoLinesAndStretchesToTheLine", [](Tree& t) {
    // Three children and two gaps take 248 of 252, so the fourth starts a new line. The first line
    // is 30 high from its tallest child, and the third child stretches to that. The second line
    // starts at 30 + 4 and is only 20 high.
    t.add([](Node& n) { n.width = px(252); n.flex_wrap = FlexWrap::Wrap; n.column_gap = px(4); n.row_gap = px(4); });
    t.add([](Node& n) { n.width = px(80); n.height = px(20); }, 0);
    t.add([](Node& n) { n.width = px(80); n.height = px(30); }, 0);
    t.add([](Node& n) { n.width = px(80); }, 0);
    t.add([](Node& n) { n.width = px(80); n.height = px(20); }, 0);
    t.add([](Node& n) { n.width = px(80); }, 0);
  }, {{0, 0, 252, 54}, {0, 0, 80, 20}, {84, 0, 80, 30}, {168, 0, 80, 30}, {0, 34, 80, 20}, {84, 34, 80, 20}}});
  c.push_back({"WrapGrowsWithinEachLine", [](Tree& t) {
    // Two children of 120 don't fit in 200. The first has its line to itself and grows to the full
    // width; the second shares with the 50 and takes the 30 that are left.
    t.add([](Node& n) { n.width = px(200); n.flex_wrap = FlexWrap::Wrap; });
    t.add([](Node& n) { n.width = px(120); n.height = px(10); n.flex_grow = 1; }, 0);
    t.add([](Node& n) { n.width = px(120); n.height = px(10); n.flex_grow = 1; }, 0);
    t.add([](Node& n) { n.width = px(50); n.height = px(10); }, 0);
  }, {{0, 0, 200, 20}, {0, 0, 200, 10}, {0, 10, 150, 10}, {150, 10, 50, 10}}});
  c.push_back({"WrappedRowInAPaddedColumn", [](Tree& t) {
    // The row is stretched to 272 - 20 = 252, and three children with gaps need 308, so it breaks
    // after two. Its height of 20 + 4 + 20 has to count both lines, or the node below would not
    // start at 10 + 44 + 4 = 58.
    t.add([](Node& n) { n.width = px(272); n.flex_direction = FlexDirection::Column; n.padding = UiRect::all(px(10)); n.row_gap = px(4); });
    t.add([](Node& n) { n.flex_wrap = FlexWrap::Wrap; n.column_gap = px(4); n.row_gap = px(4); }, 0);
    for (int i = 0; i < 3; ++i) t.add([](Node& n) { n.width = px(100); n.height = px(20); }, 1);
    t.add([](Node& n) { n.height = px(30); }, 0);
  }, {{0, 0, 272, 98}, {10, 10, 252, 44}, {10, 10, 100, 20}, {114, 10, 100, 20}, {10, 34, 100, 20}, {10, 58, 252, 30}}});
  c.push_back({"WrapWithoutRoomKeepsOneItemPerLine", [](Tree& t) {
    // The first child is wider than the container and may not shrink, so it sticks out at 80. The
    // next goes to a line of its own at 10 + 2.
    t.add([](Node& n) { n.width = px(50); n.flex_wrap = FlexWrap::Wrap; n.row_gap = px(2); });
    t.add([](Node& n) { n.width = px(80); n.height = px(10); n.flex_shrink = 0; }, 0);
    t.add([](Node& n) { n.width = px(30); n.height = px(10); }, 0);
  }, {{0, 0, 50, 22}, {0, 0, 80, 10}, {0, 12, 30, 10}}});
  c.push_back({"WrapFitsItsContentBetweenItsWidestItemAndTheRoomItHas", [](Tree& t) {
    // The wrapping node has 50 of room but is not made narrower than its widest child, so it
    // becomes 80 and sticks out of its parent. Both children would need 110, so they still go on
    // two lines.
    t.add([](Node& n) { n.width = px(50); n.flex_direction = FlexDirection::Column; n.align_items = AlignItems::Start; });
    t.add([](Node& n) { n.flex_wrap = FlexWrap::Wrap; }, 0);
    t.add([](Node& n) { n.width = px(80); n.height = px(10); }, 1);
    t.add([](Node& n) { n.width = px(30); n.height = px(10); }, 1);
  }, {{0, 0, 50, 20}, {0, 0, 80, 20}, {0, 0, 80, 10}, {0, 10, 30, 10}}});
  return c;
}

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, NodesLandWhereExpected) {
  // Each case gets an app of its own, so no earlier tree adds to the stacking or to the roots in
  // the viewport.
  App app;
  testing::make_ui_app(app);
  Tree tree{app.world(), {}};
  GetParam().build(tree);
  app.update();
  // Stops here when the lists differ in length, because the loop indexes both by the same number.
  ASSERT_EQ(tree.nodes.size(), GetParam().expected.size());
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const Rect got = testing::logical_rect(app.world(), tree[i]);
    const Rect want = GetParam().expected[i];
    // Whole physical pixels: each edge is rounded on its own.
    EXPECT_NEAR(got.x, want.x, 0.51f) << "node " << i;
    EXPECT_NEAR(got.y, want.y, 0.51f) << "node " << i;
    // A width is the distance between two rounded edges, each up to half a pixel off, so it may
    // differ by a whole pixel where a position may differ by half.
    EXPECT_NEAR(got.w, want.w, 1.01f) << "node " << i;
    EXPECT_NEAR(got.h, want.h, 1.01f) << "node " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, LayoutTable, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(Layout, DisplayNoneHidesTheWholeSubtree) {
  App app;
  testing::make_ui_app(app);
  Tree t{app.world(), {}};
  t.add([](Node& n) { n.width = px(100); n.height = px(100); });
  t.add([](Node& n) { n.display = Display::None; n.width = px(50); n.height = px(50); }, 0);
  t.add([](Node& n) { n.width = px(20); n.height = px(20); }, 1);
  app.update();
  EXPECT_FALSE(testing::get<ComputedNode>(app.world(), t[1]).displayed);
  // This node's own style is displayed; it is hidden because its parent is. Setting the parent
  // alone brings it back with its full size.
  EXPECT_FALSE(testing::get<ComputedNode>(app.world(), t[2]).displayed);
  testing::get_mut<Node>(app.world(), t[1]).display = Display::Flex;
  app.update();
  EXPECT_TRUE(testing::get<ComputedNode>(app.world(), t[2]).displayed);
  EXPECT_EQ(testing::get<ComputedNode>(app.world(), t[2]).size, glm::vec2(20, 20));
}

TEST(Layout, ScrollPositionIsClampedAndMovesChildren) {
  App app;
  testing::make_ui_app(app);
  Tree t{app.world(), {}};
  t.add([](Node& n) {
    n.width = px(100); n.height = px(100); n.flex_direction = FlexDirection::Column;
    // Only the vertical axis scrolls. The padding counts in the scroll range and also shifts the
    // first child down by 5.
    n.overflow = Overflow::scroll_y(); n.padding = UiRect::all(px(5));
  });
  // If the children could shrink, five of them would be squeezed into the 90 of height available
  // and nothing would be left to scroll.
  for (int i = 0; i < 5; ++i) t.add([](Node& n) { n.height = px(40); n.flex_shrink = 0; }, 0);
  World& w = app.world();
  // Content: 5 × 40 plus 10 of padding in a 100-high box: at most 110 of scroll.
  for (auto [asked, clamped] : std::vector<std::pair<float, float>>{{500, 110}, {-20, 0}, {30, 30}, {NAN, 0}}) {
    // The layout writes the clamped value back into the component. Asking for 500 stores 110 and
    // puts the first child at 5 - 110 = -105. A NaN compares false with both bounds, so it needs
    // handling of its own to end up at 0.
    w.insert(t[0], ScrollPosition{0, asked});
    app.update();
    EXPECT_FLOAT_EQ(testing::get<ScrollPosition>(w, t[0]).y, clamped) << asked;
    EXPECT_FLOAT_EQ(testing::logical_rect(w, t[1]).y, 5 - clamped) << asked;
  }
  // The content size is that of the children alone, without the 10 of padding that the scroll
  // range adds.
  EXPECT_EQ(testing::get<ComputedNode>(w, t[0]).content_size.y, 200.0f);
  // Children are clipped to the scrolling node's padding box.
  ASSERT_TRUE(testing::get<ComputedNode>(w, t[3]).clip.has_value());
  EXPECT_EQ(*testing::get<ComputedNode>(w, t[3]).clip, (PixelRect{{0, 0}, {100, 100}}));
}

TEST(Layout, ClipRectsIntersectDownTheTree) {
  App app;
  testing::make_ui_app(app);
  Tree t{app.world(), {}};
  // The border leaves an area from 2 to 198 for the children to show in.
  t.add([](Node& n) { n.width = px(200); n.height = px(200); n.overflow = Overflow::clip(); n.border = UiRect::all(px(2)); });
  // The margin puts the node at 2 + 150 = 152, so it reaches to 252 across and to 302 down, past
  // the root's clip on both axes.
  t.add([](Node& n) { n.width = px(100); n.height = px(300); n.margin = UiRect::only_left(px(150)); n.overflow = Overflow::clip(); n.flex_shrink = 0; }, 0);
  t.add([](Node& n) { n.width = px(50); n.height = px(50); }, 1);
  app.update();
  World& w = app.world();
  // The stored clip is the one a node is drawn under, set by its ancestors. The root clips its
  // children but has no clip itself.
  EXPECT_FALSE(testing::get<ComputedNode>(w, t[0]).clip.has_value());
  EXPECT_EQ(*testing::get<ComputedNode>(w, t[1]).clip, (PixelRect{{2, 2}, {198, 198}}));
  // The parent's box of 152 to 252 by 2 to 302 is cut by the root's 2 to 198, and only the overlap
  // is left.
  EXPECT_EQ(*testing::get<ComputedNode>(w, t[2]).clip, (PixelRect{{152, 2}, {198, 198}}));
}

TEST(Layout, ScaleFactorAndUiScaleMultiply) {
  App app;
  testing::make_ui_app(app, 1600, 1200, 2.0f);
  // Together with the window's factor of 2 this makes 3 physical pixels to a logical one.
  app.insert_resource(UiScale{1.5f});
  Tree t{app.world(), {}};
  t.add([](Node& n) { n.width = px(100); n.height = percent(100); n.padding = UiRect::all(px(3)); });
  app.update();
  const ComputedNode& c = testing::get<ComputedNode>(app.world(), t[0]);
  EXPECT_EQ(c.size, glm::vec2(300, 1200));  // 100 × 3; the viewport's full physical height
  EXPECT_FLOAT_EQ(c.inverse_scale_factor, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(c.padding.x, 9.0f);
  // Dividing by the combined factor of 3 gives the logical size back: 300 / 3 and 1200 / 3.
  EXPECT_EQ(c.logical_size(), glm::vec2(100, 400));
}

TEST(Layout, BorderRadiusInPixelsAndHalfOfTheShorterSide) {
  App app;
  testing::make_ui_app(app);
  Tree t{app.world(), {}};
  t.add([](Node& n) { n.width = px(80); n.height = px(40); });
  t.add([](Node& n) { n.width = px(24); n.height = px(24); }, 0);
  // Corners are limited to half of the shorter side, so 100 becomes 20, and 10% is taken of that
  // shorter side, 40, which gives 4.
  app.world().insert(t[0], BorderRadius{px(9), px(4), px(100), percent(10)});
  app.world().insert(t[1], BorderRadius::all(percent(50)));
  app.update();
  EXPECT_EQ(testing::get<ComputedNode>(app.world(), t[0]).border_radius, glm::vec4(9, 4, 20, 4));
  EXPECT_EQ(testing::get<ComputedNode>(app.world(), t[1]).border_radius, glm::vec4(12));
}

TEST(Layout, StackOrderFollowsGlobalZThenSpawnOrderThenLocalZ) {
  App app;
  testing::make_ui_app(app);
  Tree t{app.world(), {}};
  World& w = app.world();
  t.add([](Node& n) { n.width = px(10); });        // 0: root
  t.add([](Node& n) { n.width = px(10); }, 0);     // 1
  t.add([](Node& n) { n.width = px(10); }, 0);     // 2: ZIndex -1, before 1
  t.add([](Node& n) { n.width = px(10); });        // 3: a later root
  t.add([](Node& n) { n.width = px(10); }, 3);     // 4: lifted above everything
  t.add([](Node& n) { n.width = px(10); });        // 5: root with global z 5
  // Moves the node behind its sibling only; the order against other trees stays as it was.
  w.insert(t[2], ZIndex{-1});
  // The global index takes the node out of its parent's place in the order and ranks it against
  // the whole screen.
  w.insert(t[4], GlobalZIndex{10});
  w.insert(t[5], GlobalZIndex{5});
  app.update();
  std::vector<std::uint32_t> order;
  // Collected by node, not by drawing order: entry i is the place of node i in the stack. Node 4,
  // for example, is drawn last and so holds 5.
  for (std::size_t i = 0; i < 6; ++i) order.push_back(testing::get<ComputedNode>(w, t[i]).stack_index);
  // Drawn: 0, 2, 1, 3, then 5 (global 5), then 4 (global 10).
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 2, 1, 3, 5, 4}));
}

// A style change lays its tree out again but keeps the stacking order of
// every tree (walking all of them cost lists of thousands of rows a frame);
// a node added, moved or given a z-index assigns it again.
TEST(Layout, StyleChangesKeepTheStackingOrderNewNodesAssignIt) {
  App app;
  testing::make_ui_app(app);
  Tree t{app.world(), {}};
  World& w = app.world();
  t.add([](Node& n) { n.width = px(10); });     // 0: root
  t.add([](Node& n) { n.width = px(10); }, 0);  // 1
  t.add([](Node& n) { n.width = px(10); });     // 2: another root
  app.update();
  // A reference to the live counters, read again after each update; the starting count on the next
  // line is a copy.
  const auto& stats = w.resource<LayoutStats>();
  const auto restacks = stats.restacks;
  testing::get_mut<Node>(w, t[1]).width = px(20);
  app.update();
  EXPECT_EQ(stats.restacks, restacks);
  EXPECT_EQ(testing::get<ComputedNode>(w, t[2]).stack_index, 2u);
  t.add([](Node& n) { n.width = px(10); }, 0);  // 3: a new last child of the first root
  app.update();
  EXPECT_EQ(stats.restacks, restacks + 1);
  // The new child comes after its sibling but still within the first tree, so it takes place 2 and
  // pushes the second root to 3.
  EXPECT_EQ(testing::get<ComputedNode>(w, t[3]).stack_index, 2u);
  EXPECT_EQ(testing::get<ComputedNode>(w, t[2]).stack_index, 3u);
  w.insert(t[1], ZIndex{5});
  app.update();
  EXPECT_EQ(stats.restacks, restacks + 2);
  // The higher index moves the node behind its new sibling in the list, so the first tree now
  // reads 0, 3, 1.
  EXPECT_EQ(testing::get<ComputedNode>(w, t[1]).stack_index, 2u);
}

TEST(Layout, UnchangedFramesAreNotLaidOutAgain) {
  App app;
  testing::make_ui_app(app);
  Tree t{app.world(), {}};
  t.add([](Node& n) { n.width = px(100); n.height = px(20); });
  app.update();
  const auto& stats = app.world().resource<LayoutStats>();
  // Copied before the idle frames, because `stats` refers to the live resource.
  const auto before = stats.layouts;
  app.update();
  app.update();
  EXPECT_EQ(stats.layouts, before);
  testing::get_mut<Node>(app.world(), t[0]).width = px(50);
  app.update();
  EXPECT_EQ(stats.layouts, before + 1);
  // Makes sure that the one counted layout used the new width, so the count alone can't pass the
  // test.
  EXPECT_EQ(testing::logical_rect(app.world(), t[0]).w, 50.0f);
  // Resizing the window lays out again.
  testing::get_mut<Window>(app.world(), testing::primary_window(app.world())).resolution.physical_width = 400;
  app.update();
  // A new viewport size counts as a change even though this node uses no viewport units.
  EXPECT_EQ(stats.layouts, before + 2);
}

}  // namespace
}  // namespace quarn::engine::ui

namespace quarn::engine::ui {
namespace {

TEST(Layout, OnlyTreesWithChangesAreLaidOutAgainAndMovesUpdateBoth) {
  App app;
  testing::make_ui_app(app);
  Tree t{app.world(), {}};
  World& w = app.world();
  // Has no width of its own, so a child's change shows in the root as well: 30 + 5 + 40 = 75
  // before and 50 + 5 + 40 = 95 after.
  t.add([](Node& n) { n.column_gap = px(5); });                                 // 0: root A, sized by content
  t.add([](Node& n) { n.width = px(30); n.height = px(10); }, 0);               // 1
  t.add([](Node& n) { n.width = px(40); n.height = px(10); }, 0);               // 2
  t.add([](Node& n) { n.position_type = PositionType::Absolute; n.top = px(100); });  // 3: root B
  app.update();
  // Gives the tick at which a node's computed box was last written, which tells a box left alone
  // from one rewritten with equal values.
  auto written = [&](Entity e) {
    const auto ticks = w.component_ticks<ComputedNode>(e);
    return ticks ? ticks->changed : Tick{0};
  };
  const Tick b_written = written(t[3]);
  testing::get_mut<Node>(w, t[1]).width = px(50);
  app.update();
  EXPECT_EQ(testing::logical_rect(w, t[0]).w, 95.0f);
  // The second tree had no change, so its box must not even have been touched.
  EXPECT_EQ(written(t[3]), b_written);
  // Moving a node from A to B lays out both trees.
  w.set_parent(t[2], t[3]);
  app.update();
  // One child of 50 is left and no gap. The other tree has to be laid out in the same frame, or it
  // would not yet have the 40 of its new child.
  EXPECT_EQ(testing::logical_rect(w, t[0]).w, 50.0f);
  EXPECT_EQ(testing::logical_rect(w, t[3]).w, 40.0f);
  EXPECT_EQ(testing::logical_rect(w, t[2]).y, 100.0f);
}

// Every node's written box after each change, laid out from what the last
// frames kept, must equal the boxes of a layout from nothing.
TEST(Layout, KeptMeasurementsNeverGiveAStaleBox) {
  App app;
  testing::make_ui_app(app);
  Tree t{app.world(), {}};
  World& w = app.world();
  t.add([](Node& n) { n.width = px(300); n.flex_direction = FlexDirection::Column; n.padding = UiRect::all(px(6)); });  // 0
  t.add([](Node& n) { n.column_gap = px(4); n.align_items = AlignItems::Center; }, 0);   // 1: a row
  t.add([](Node& n) { n.width = px(20); n.height = px(20); }, 1);                         // 2: chip
  t.add([](Node& n) { n.flex_shrink = 1.0f; }, 1);                                         // 3: text
  add_text(t, t[3], "Stone 40", 16.0f);
  // Width and padding both follow the root's content width, 300 - 12 = 288 at first, so a change
  // at the root has to reach the text two levels down.
  t.add([](Node& n) { n.width = percent(50); n.padding = UiRect::all(percent(2)); }, 0);   // 4: percent of the root
  t.add({}, 4);                                                                            // 5: text in it
  add_text(t, t[5], "Wood 12 and a longer line that wraps", 16.0f);
  t.add([](Node& n) { n.column_gap = px(4); }, 0);                                         // 6: a second row
  t.add([](Node& n) { n.width = px(30); n.height = px(12); }, 6);                          // 7
  t.add([](Node& n) { n.width = px(30); n.height = px(12); }, 6);                          // 8
  app.update();

  // Returns copies, because the layout from nothing writes into the same components that the kept
  // boxes are read from.
  const auto boxes = [&] {
    std::vector<ComputedNode> out;
    for (Entity e : t.nodes) out.push_back(testing::get<ComputedNode>(w, e));
    return out;
  };
  const auto text_size = [&](std::size_t i) { return testing::get<ComputedNode>(w, t[i]).size; };
  struct Step {
    std::string what;
    std::function<void()> change;
  };
  // Sizes from before the first step, used below to check that the steps really move something.
  const glm::vec2 short_text = text_size(3);
  const glm::vec2 wrapped = text_size(5);
  // The steps build on each other: each starts from the tree the last one left behind. Going back
  // to an earlier text, or showing a node again, is where a measurement kept from an older state
  // could wrongly be used.
  const std::vector<Step> steps{
      {"a text grows", [&] { testing::get_mut<Text>(w, t[3]).value = "Stone 40 and 2 iron"; }},
      {"a text goes back to a value it had", [&] { testing::get_mut<Text>(w, t[3]).value = "Stone 40"; }},
      {"the root narrows", [&] { testing::get_mut<Node>(w, t[0]).width = px(160); }},
      {"the root widens", [&] { testing::get_mut<Node>(w, t[0]).width = px(500); }},
      {"a leaf's margin", [&] { testing::get_mut<Node>(w, t[7]).margin.left = px(9); }},
      {"a node hidden", [&] { testing::get_mut<Node>(w, t[2]).display = Display::None; }},
      {"a node shown again", [&] { testing::get_mut<Node>(w, t[2]).display = Display::Flex; }},
      {"a node moved to another parent", [&] { w.set_parent(t[8], t[1]); }},
      {"the window resized", [&] {
         // The root is 500 wide in pixels at this point, so the narrower window shows in its width
         // only with the next step, which makes it 90% of the viewport.
         testing::get_mut<Window>(w, testing::primary_window(w)).resolution.physical_width = 400;
       }},
      {"the root takes a percentage of the viewport", [&] { testing::get_mut<Node>(w, t[0]).width = percent(90); }},
  };
  for (const Step& step : steps) {
    step.change();
    app.update();
    // Has to be taken before compute_layout overwrites the boxes, or both lists would hold the
    // same run.
    const auto kept = boxes();
    const auto& window = testing::get<Window>(w, testing::primary_window(w));
    // Built from the window in every step, because one of the steps resizes it.
    const UiViewport vp{{static_cast<float>(window.resolution.physical_width),
                         static_cast<float>(window.resolution.physical_height)}, 1.0f};
    compute_layout(w, vp);  // no memo: from nothing
    const auto fresh = boxes();
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
      // Compared exactly, without a tolerance: kept measurements must give the very same numbers
      // as measuring again.
      EXPECT_EQ(kept[i].position, fresh[i].position) << step.what << ", node " << i;
      EXPECT_EQ(kept[i].size, fresh[i].size) << step.what << ", node " << i;
      EXPECT_EQ(kept[i].content_size, fresh[i].content_size) << step.what << ", node " << i;
      EXPECT_EQ(kept[i].padding, fresh[i].padding) << step.what << ", node " << i;
    }
    // Two layouts that both missed a change would still agree with each other; these checks make
    // sure that the changes had an effect.
    if (step.what == "a text grows") { EXPECT_GT(text_size(3).x, short_text.x); }
    if (step.what == "a text goes back to a value it had") { EXPECT_EQ(text_size(3), short_text); }
    if (step.what == "the root narrows") { EXPECT_GT(text_size(5).y, wrapped.y) << "wraps onto more lines"; }
    if (step.what == "the root widens") { EXPECT_LT(text_size(5).y, wrapped.y) << "wraps onto fewer lines"; }
  }
}

}  // namespace
}  // namespace quarn::engine::ui
