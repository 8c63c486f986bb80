#include "quarn/engine/ui/scroll.hpp"

#include "ui_test_app.hpp"

namespace quarn::engine::ui {
namespace {

using testing::Tree;

// A 200 px high list of ten 50 px rows (500 px of content: 300 px of travel)
// inside a plain 400 px panel; row 3 is a button.
class WheelScroll : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::make_ui_app(app);
    t.add([](Node& n) { n.width = px(400); n.height = px(400); n.flex_direction = FlexDirection::Column; });  // 0
    t.add([](Node& n) {                                                                                         // 1
      n.width = px(300);
      n.height = px(200);
      n.flex_direction = FlexDirection::Column;
      n.overflow = Overflow::scroll_y();
    }, 0);
    app.world().insert(t[1], ScrollPosition{});
    for (int i = 0; i < 10; ++i) {
      t.add([](Node& n) { n.height = px(50); n.flex_shrink = 0.0f; }, 1);  // 2..11
    }
    app.world().insert(t[5], Button{});
    app.update();
  }
  void wheel(MouseScrollUnit unit, float y) { write_message(app.world(), MouseWheel{unit, 0, y, {}}); }
  float scroll() { return testing::get<ScrollPosition>(app.world(), t[1]).y; }

  App app;
  Tree t{app.world(), {}};
};

TEST_F(WheelScroll, RowsKeepTheirHeightInsideTheScrollContainer) {
  EXPECT_FLOAT_EQ(testing::logical_rect(app.world(), t[11]).h, 50.0f);
  EXPECT_FLOAT_EQ(max_scroll_y(testing::get<ComputedNode>(app.world(), t[1])), 300.0f);
}

TEST_F(WheelScroll, WheelMovesTheHoveredListByLinesOrPixelsAndClamps) {
  struct Step {
    MouseScrollUnit unit;
    std::vector<float> ys;  // events of one frame
    float expected;
  };
  const std::vector<Step> steps{
      {MouseScrollUnit::Line, {-1}, 24},            // wheel down one line
      {MouseScrollUnit::Pixel, {-10, -6}, 40},      // touchpad pixels, summed in the frame
      {MouseScrollUnit::Line, {-100}, 300},         // past the end: clamped at once
      {MouseScrollUnit::Line, {1}, 276},            // and the first line back moves at once
      {MouseScrollUnit::Pixel, {0}, 276},
      {MouseScrollUnit::Line, {50}, 0},
      {MouseScrollUnit::Line, {std::numeric_limits<float>::quiet_NaN()}, 0},
  };
  testing::set_cursor(app.world(), glm::vec2{20, 160});  // over the button row (row 3)
  app.update();
  ASSERT_EQ(app.world().resource<HoverMap>().under(PointerId::mouse()).front(), t[5]);
  for (const auto& s : steps) {
    for (float y : s.ys) wheel(s.unit, y);
    app.update();
    EXPECT_FLOAT_EQ(scroll(), s.expected) << "after wheel " << s.ys.front();
  }
  // The layout moved the rows with it.
  wheel(MouseScrollUnit::Line, -100);
  app.update();
  EXPECT_FLOAT_EQ(testing::logical_rect(app.world(), t[11]).y, 150.0f);
}

TEST_F(WheelScroll, OnlyTheHoveredContainerMovesAndOptedOutOnesAreSkipped) {
  testing::set_cursor(app.world(), glm::vec2{350, 300});  // on the panel, outside the list
  wheel(MouseScrollUnit::Line, -3);
  app.update();
  EXPECT_FLOAT_EQ(scroll(), 0.0f);

  testing::set_cursor(app.world(), std::nullopt);
  wheel(MouseScrollUnit::Line, -3);
  app.update();
  EXPECT_FLOAT_EQ(scroll(), 0.0f);

  // A scroll container nested in the list but opted out: the list moves.
  const Entity inner = t.add([](Node& n) { n.height = px(50); n.flex_shrink = 0.0f; n.overflow = Overflow::scroll_y(); }, 1);
  t.add([](Node& n) { n.height = px(200); n.flex_shrink = 0.0f; }, static_cast<int>(t.nodes.size() - 1));
  app.world().insert(inner, ScrollPosition{});
  app.world().insert(inner, NoWheelScroll{});
  app.update();
  testing::set_cursor(app.world(), glm::vec2{20, 10});
  wheel(MouseScrollUnit::Line, -20);
  app.update();
  EXPECT_FLOAT_EQ(scroll(), 350.0f);  // the inner container is now the list's last 50 px

  testing::set_cursor(app.world(), glm::vec2{20, 175});  // over the inner container's content
  wheel(MouseScrollUnit::Line, 1);
  app.update();
  EXPECT_FLOAT_EQ(scroll(), 326.0f);
  EXPECT_FLOAT_EQ(testing::get<ScrollPosition>(app.world(), inner).y, 0.0f);

  app.world().remove<NoWheelScroll>(inner);
  wheel(MouseScrollUnit::Line, -1);
  app.update();
  EXPECT_FLOAT_EQ(testing::get<ScrollPosition>(app.world(), inner).y, 24.0f);
  EXPECT_FLOAT_EQ(scroll(), 326.0f);
}

}  // namespace
}  // namespace quarn::engine::ui
