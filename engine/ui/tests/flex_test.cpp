// The steps of a flex container's layout on plain items, in main/cross terms.

#include "flex.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::engine::ui::flex {
namespace {

// Stands for no upper limit wherever an item or a container takes a max size.
constexpr float kInf = std::numeric_limits<float>::infinity();

// An item of hypothetical main size `hyp` (also its base and current main
// size) with no limits.
Item item(float hyp) {
  // Fields not set here keep the defaults of Item. The sums in the tests count on those being zero
  // for margins and min sizes, so a plain item takes exactly `hyp` on its line.
  Item it;
  it.base = hyp;
  it.hyp = hyp;
  it.main = hyp;
  it.max_main = kInf;
  it.max_cross = kInf;
  it.shrink = 1.0f;
  return it;
}

// Each pair is half-open: {0, 3} holds items 0, 1 and 2. The cross size is left out, so that lines
// compare by the items they hold and nothing else.
std::vector<std::pair<std::size_t, std::size_t>> ranges(const std::vector<Line>& lines) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const Line& l : lines) out.emplace_back(l.begin, l.end);
  return out;
}

TEST(FlexLines, ItemsBreakWhereTheNextWouldPassTheMainSize) {
  struct Case {
    std::string name;
    std::vector<float> outer;  // hypothetical sizes
    float gap, main_inner;
    bool wrap;
    std::vector<std::pair<std::size_t, std::size_t>> want;
  };
  // With gaps of 4, three items take 3 × 80 + 2 × 4 = 248 of 252 and a fourth would need 332. With
  // gaps of 6 the same three take exactly 252 and still share the line. The two near misses
  // bracket the tolerance: 200 passes 199.9995 by 0.0005 and stays, but passes 199.995 by 0.005
  // and breaks.
  const std::vector<Case> cases{
      {"without wrapping one line overflows", {100, 100, 100}, 0, 150, false, {{0, 3}}},
      {"gaps count between items", {80, 80, 80, 80, 80}, 4, 252, true, {{0, 3}, {3, 5}}},
      {"an exact fit stays on the line", {80, 80, 80, 80}, 6, 252, true, {{0, 3}, {3, 4}}},
      {"within a thousandth it still fits", {100, 100}, 0, 199.9995f, true, {{0, 2}}},
      {"five thousandths short breaks", {100, 100}, 0, 199.995f, true, {{0, 1}, {1, 2}}},
      {"too wide an item has a line of its own", {80, 30, 30}, 0, 50, true, {{0, 1}, {1, 2}, {2, 3}}},
      {"no items, one empty line", {}, 4, 100, true, {{0, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<Item> items;
    for (float h : c.outer) items.push_back(item(h));
    std::vector<Line> lines{{7, 9, 3.0f}};  // what a last run left is dropped
    break_into_lines(items, c.gap, c.main_inner, c.wrap, lines);
    EXPECT_EQ(ranges(lines), c.want) << c.name;
  }
  // Margins are part of an item's size on its line.
  std::vector<Item> items{item(40), item(40)};
  // Without margins the two items take 80 of 90 and share a line. With the first margin alone they
  // would fit exactly at 90, so the break at 40 + 10 + 40 + 11 = 101 needs both margins counted.
  items[1].m0 = 10;
  items[1].m1 = 11;
  std::vector<Line> lines;
  break_into_lines(items, 0, 90, true, lines);
  EXPECT_EQ(ranges(lines), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}}));
}

TEST(FlexLines, ContentMainSizeIsTheItemsWithinTheRoomAndLimits) {
  std::vector<Item> items{item(100), item(50)};
  items[0].m0 = 10;  // outer 110 + 50, a gap of 5: 165
  struct Case {
    std::string name;
    OptF avail;
    bool wrap;
    float min, max, want;
  };
  // The room is applied first and the limits after it: 165 is cut to 120 by the room, then raised
  // to 130 by the min size. When wrapping, the room can't push the result below the widest outer
  // size, 100 + 10 = 110. The last case clamps 165 to -3 and is then held at zero.
  const std::vector<Case> cases{
      {"unbounded", std::nullopt, false, 0, kInf, 165},
      {"at most the room it has", 120.0f, false, 0, kInf, 120},
      {"with room to spare, only its items", 500.0f, false, 0, kInf, 165},
      {"wrapping, no narrower than its widest item", 80.0f, true, 0, kInf, 110},
      {"without wrapping it may be narrower", 80.0f, false, 0, kInf, 80},
      {"its min size wins over the room", 120.0f, false, 130, kInf, 130},
      {"its max size", std::nullopt, false, 0, 100, 100},
      {"limits below nothing are nothing", std::nullopt, false, -5, -3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(content_main_size(items, 5, c.avail, c.wrap, c.min, c.max), c.want) << c.name;
  }
  EXPECT_FLOAT_EQ(content_main_size({}, 5, std::nullopt, false, 0, kInf), 0.0f) << "no gaps without items";
}

// Main sizes after growing or shrinking one line; `main_inner` 300 and no gaps
// unless the case says.
TEST(FlexLengths, GrowingSharesFreeSpaceByFactorUpToMaxSizes) {
  struct Case {
    std::string name;
    std::vector<Item> items;
    float gap, main_inner;
    std::vector<float> want;
  };
  // Starts from a plain item, so base, hypothetical and current main size agree and growth is
  // measured from `hyp`.
  auto grower = [](float hyp, float grow, float max_main = kInf) {
    Item it = item(hyp);
    it.grow = grow;
    it.max_main = max_main;
    return it;
  };
  Item margined = grower(50, 1);
  margined.m0 = 10;
  // By factor: 300 - 100 leaves 200, shared 1 : 2 as 66.67 and 133.33 on top of 50 each. Clamped
  // in turn: the first round offers 75, 75 and 150, and the first item stops at 40; the 260 left
  // offers 86.67 to the second, which stops at 80, so the third ends with 180. Factors adding up
  // to 0.5 hand out half of 200, which is 50 each. In the last case 300 - 100 - 10 - 20 leaves
  // 170, all for the margined item.
  const std::vector<Case> cases{
      {"by factor", {grower(50, 1), grower(50, 2)}, 0, 300, {116.666667f, 183.333333f}},
      {"a max size freezes an item; the rest goes to the others", {grower(0, 1, 100), grower(0, 1)}, 0, 300,
       {100, 200}},
      {"two clamped in turn", {grower(0, 1, 40), grower(0, 1, 80), grower(0, 2)}, 0, 300, {40, 80, 180}},
      {"factors below 1 in all hand out that fraction", {grower(0, 0.25f), grower(0, 0.25f)}, 0, 200, {50, 50}},
      {"no factor, no growth; margins and gaps are not free", {grower(50, 0), margined}, 20, 300, {50, 220}},
  };
  for (const Case& c : cases) {
    // grow_line writes the new main sizes into the items themselves, so each case works on a copy
    // of its constant input.
    std::vector<Item> items = c.items;
    const Line line{0, items.size()};
    // Growing is meant for a line with room left; the check stops a case whose numbers would
    // overflow instead.
    ASSERT_GT(free_space(items, line, c.gap, c.main_inner), 0.0f) << c.name;
    grow_line(items, line, c.gap, c.main_inner);
    for (std::size_t k = 0; k < items.size(); ++k) EXPECT_NEAR(items[k].main, c.want[k], 1e-3f) << c.name << " " << k;
  }
  // Only the line's own items grow, into the line's own free space.
  std::vector<Item> items{grower(250, 1), grower(100, 1), grower(50, 3)};
  // Items 1 and 2 use 150 of 300, and the other 150 is shared 1 : 3 as 37.5 and 112.5. Counting
  // item 0 as well would leave no free space at all.
  grow_line(items, {1, 3}, 0, 300);
  EXPECT_FLOAT_EQ(items[0].main, 250.0f);
  EXPECT_FLOAT_EQ(items[1].main, 137.5f);
  EXPECT_FLOAT_EQ(items[2].main, 162.5f);
}

TEST(FlexLengths, ShrinkingTakesOverflowByFactorTimesBaseDownToMinSizes) {
  struct Case {
    std::string name;
    std::vector<Item> items;
    float main_inner;
    std::vector<float> want;
  };
  // Differs from a plain item only in its shrink factor and min size; the max sizes stay
  // unlimited.
  auto shrinker = [](float hyp, float shrink, float min_main = 0) {
    Item it = item(hyp);
    it.shrink = shrink;
    it.min_main = min_main;
    return it;
  };
  Item capped = shrinker(150, 1);
  capped.base = 300;  // held to 150 by its max size
  // Each item's share is weighted by factor times base. For the capped item the line overflows by
  // 150 + 100 - 200 = 50, weighted 300 : 100, so it gives up 37.5 and its neighbour 12.5. With
  // factors 2 and 1 on equal bases, an overflow of 60 splits into 40 and 20. Where a min size
  // stops an item at 140, the other one has to come down to 60 for the line to fit 200.
  const std::vector<Case> cases{
      {"in proportion to size", {shrinker(150, 1), shrinker(250, 1)}, 200, {75, 125}},
      {"to base size, not the size its limits held it to", {capped, shrinker(100, 1)}, 200, {112.5f, 87.5f}},
      {"a min size freezes an item; the rest comes from the others", {shrinker(150, 1, 140), shrinker(150, 1)}, 200,
       {140, 60}},
      {"by factor times base", {shrinker(100, 2), shrinker(100, 1)}, 140, {60, 80}},
      {"no factor, no shrinking", {shrinker(100, 0), shrinker(100, 1)}, 150, {100, 50}},
      {"an item already below its min size takes it", {shrinker(30, 1, 50), shrinker(100, 1)}, 100, {50, 50}},
      {"everything at its min overflows", {shrinker(100, 1, 90), shrinker(100, 1, 90)}, 100, {90, 90}},
  };
  for (const Case& c : cases) {
    std::vector<Item> items = c.items;
    const Line line{0, items.size()};
    // The counterpart of the check for growing: a case has to overflow before there is anything to
    // shrink.
    ASSERT_LT(free_space(items, line, 0, c.main_inner), 0.0f) << c.name;
    shrink_line(items, line, 0, c.main_inner);
    for (std::size_t k = 0; k < items.size(); ++k) EXPECT_NEAR(items[k].main, c.want[k], 1e-3f) << c.name << " " << k;
  }
}

TEST(FlexCross, LinesAreAsThickAsTheirThickestItemAndStretchedItemsFillThem) {
  // Main sizes play no part here. The outer cross sizes are 22 and 30 on the first line, 15 on the
  // second and -6 on the third.
  std::vector<Item> items(4, item(10));
  items[0].cross = 20;
  items[0].c0 = 2;
  items[1].cross = 30;
  items[2].cross = 10;
  items[2].c1 = 5;
  items[3].cross = 4;
  items[3].c0 = -10;  // outer -6: a line is never thinner than nothing
  std::vector<Line> lines{{0, 2}, {2, 3}, {3, 4}};
  // The call does two things: it stores each line's cross size in `lines`, which the next checks
  // and stretch_to_lines read, and it returns their sum with a gap of 4 between neighbours, here
  // 45 + 8 = 53.
  EXPECT_FLOAT_EQ(line_cross_sizes(items, lines, 4), 30 + 15 + 0 + 8.0f);
  EXPECT_FLOAT_EQ(lines[0].cross, 30.0f);
  EXPECT_FLOAT_EQ(lines[1].cross, 15.0f);
  EXPECT_FLOAT_EQ(lines[2].cross, 0.0f);

  // Several lines: stretched items fill their own line, within their max size;
  // items sized by their style or aligned otherwise keep their cross size.
  items[0].align = AlignItems::Stretch;
  items[1].align = AlignItems::Center;
  // The second line is 15 thick and 5 of that is margin, so stretching would give 10; the max size
  // holds it to 8.
  items[2].max_cross = 8;
  // Keeps its 4, though filling the line would make it 10: a thickness of 0 less a margin of -10.
  items[3].own_cross = true;
  // The 500 is the container's cross size. With three lines it has no effect, and each item is
  // measured against its own line.
  stretch_to_lines(items, lines, 500);
  EXPECT_FLOAT_EQ(items[0].cross, 28.0f);
  EXPECT_FLOAT_EQ(items[1].cross, 30.0f);
  EXPECT_FLOAT_EQ(items[2].cross, 8.0f);
  EXPECT_FLOAT_EQ(items[3].cross, 4.0f);
  EXPECT_FLOAT_EQ(lines[0].cross, 30.0f) << "lines keep their size";

  // A single line takes the container's cross size.
  std::vector<Line> one{{0, 2, 30}};
  // The line's own 30 is replaced by 100, and the stretched item gets 100 - 2 = 98 beside its
  // margin.
  stretch_to_lines(items, one, 100);
  EXPECT_FLOAT_EQ(one[0].cross, 100.0f);
  EXPECT_FLOAT_EQ(items[0].cross, 98.0f);
}

TEST(FlexCross, ContentCrossSizeIsTheLinesWithinLimits) {
  struct Case {
    std::string name;
    bool row;
    AlignItems align;
    OptF avail;
    float min, max, want;
  };
  // The lines come to 120 in every case. Only the stretching column is held to the room, as
  // min(120, 50) = 50 and min(120, 500) = 120; the min and max sizes apply after that, and the
  // result never drops below zero.
  const std::vector<Case> cases{
      {"a row: its lines, whatever the room", true, AlignItems::Stretch, 50.0f, 0, kInf, 120},
      {"a stretching column: at most the room it has", false, AlignItems::Stretch, 50.0f, 0, kInf, 50},
      {"a stretching column with room to spare", false, AlignItems::Stretch, 500.0f, 0, kInf, 120},
      {"a column aligned otherwise: its lines", false, AlignItems::Center, 50.0f, 0, kInf, 120},
      {"its min size", true, AlignItems::Start, std::nullopt, 150, kInf, 150},
      {"its max size", true, AlignItems::Start, std::nullopt, 0, 100, 100},
      {"limits below nothing are nothing", true, AlignItems::Start, std::nullopt, -4, -2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(content_cross_size(120, c.row, c.align, c.avail, c.min, c.max), c.want) << c.name;
  }
}

TEST(FlexPlacement, JustifySpacingForEveryMode) {
  struct Case {
    JustifyContent justify;
    float remaining;
    std::size_t count;
    float offset, between;  // the gap is 10
  };
  // Between two items, space-between puts the whole 100 on top of the gap, which gives 110; a lone
  // item has no space between to fill and starts at 0. Space-around gives each item 100 / 2 = 50,
  // half of it on either side: 25 in front and 50 + 10 between. Space-evenly makes three equal
  // parts of 33.33. When the items overflow, `between` stays at the plain gap, so they are never
  // pushed over each other.
  const std::vector<Case> cases{
      {JustifyContent::Start, 100, 2, 0, 10},
      {JustifyContent::End, 100, 2, 100, 10},
      {JustifyContent::Center, 100, 2, 50, 10},
      {JustifyContent::SpaceBetween, 100, 2, 0, 110},
      {JustifyContent::SpaceBetween, 100, 1, 0, 10},
      {JustifyContent::SpaceAround, 100, 2, 25, 60},
      {JustifyContent::SpaceEvenly, 100, 2, 33.333333f, 43.333333f},
      // Overflowing: space-around and space-evenly centre the items, space-between starts them.
      {JustifyContent::Start, -20, 2, 0, 10},
      {JustifyContent::End, -20, 2, -20, 10},
      {JustifyContent::Center, -20, 2, -10, 10},
      {JustifyContent::SpaceBetween, -20, 2, 0, 10},
      {JustifyContent::SpaceAround, -20, 2, -10, 10},
      {JustifyContent::SpaceEvenly, -20, 2, -10, 10},
  };
  for (const Case& c : cases) {
    // The result is an offset for the first item and a distance between neighbours that already
    // includes the gap of 10.
    const Spacing s = justify_line(c.justify, c.remaining, c.count, 10);
    EXPECT_NEAR(s.offset, c.offset, 1e-4f) << static_cast<int>(c.justify) << " " << c.remaining << " " << c.count;
    EXPECT_NEAR(s.between, c.between, 1e-4f) << static_cast<int>(c.justify) << " " << c.remaining << " " << c.count;
  }
}

TEST(FlexPlacement, ItemsAreJustifiedAlongAndAlignedAcrossTheirLines) {
  std::vector<Item> items(3, item(0));
  items[0].main = 50;
  items[0].m0 = 5;
  items[0].cross = 10;
  items[0].align = AlignItems::Start;
  items[1].main = 30;
  items[1].cross = 20;
  items[1].c0 = 2;
  items[1].align = AlignItems::End;
  items[2].main = 40;
  items[2].cross = 10;
  items[2].align = AlignItems::Center;
  // The third value of each line is its cross size, set by hand so that positions are checked
  // apart from the steps that measure lines.
  const std::vector<Line> lines{{0, 2, 30}, {2, 3, 20}};
  // Main size 200 from 3, gap 10; lines from 7, 4 apart; justified to the end.
  position_items(items, lines, JustifyContent::End, 200, 10, 4, 3, 7);
  // Line one: 55 + 10 + 30 used, 105 left.
  EXPECT_FLOAT_EQ(items[0].main_pos, 3 + 105 + 5.0f);
  // Follows the first item's start at 113 and its main size of 50, then the gap.
  EXPECT_FLOAT_EQ(items[1].main_pos, 113 + 50 + 10.0f);
  EXPECT_FLOAT_EQ(items[0].cross_pos, 7.0f);
  // The item takes 20 + 2 of the line's 30, so aligning to the end leaves 8 in front of its
  // margin.
  EXPECT_FLOAT_EQ(items[1].cross_pos, 7 + 2 + 8.0f);  // at the line's far side
  // Line two starts below line one and its gap.
  EXPECT_FLOAT_EQ(items[2].main_pos, 3 + 160.0f);
  // Centring leaves (20 - 10) / 2 = 5 on either side within the second line.
  EXPECT_FLOAT_EQ(items[2].cross_pos, 7 + 30 + 4 + 5.0f);
}

}  // namespace
}  // namespace quarn::engine::ui::flex
