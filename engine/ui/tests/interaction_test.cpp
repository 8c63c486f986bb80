/*
 * Checks which UI nodes the pointer picks, by running an app frame by frame and reading back each
 * node's Interaction and the HoverMap lists. The fixture owns the app and a tree of nodes; a test
 * builds the tree, adds components such as Button, then moves the cursor or writes mouse messages
 * and updates. Picking works on boxes that layout has already computed, so a new tree needs one
 * update before a hit can be expected. Two tests count changes to Interaction instead of reading
 * its value, since systems that react to clicks filter on those changes.
 */
#include "quarn/engine/ui/interaction.hpp"

#include "ui_test_app.hpp"

namespace quarn::engine::ui {
namespace {

using testing::Tree;

class Picking : public ::testing::Test {
 protected:
  void SetUp() override { testing::make_ui_app(app); }
  void cursor(glm::vec2 p) { testing::set_cursor(app.world(), p); }
  // Only queues the message; nothing changes until the next update reads it.
  void mouse(ButtonState s) { write_message(app.world(), MouseButtonInput{MouseButton::Left, 0, s, {}}); }
  Interaction state(Entity e) { return testing::get<Interaction>(app.world(), e); }
  std::vector<Entity> hovered() { return app.world().resource<HoverMap>().under(PointerId::mouse()); }

  App app;
  // Has to stay below `app`: members are initialised in the order they are declared, and this one
  // takes the app's world.
  Tree t{app.world(), {}};
};

TEST_F(Picking, NestedButtonsHoverAndPressOnlyTheTopmost) {
  // The padding puts the inner button at 10 to 60 on both axes, so (20, 20) lies in both buttons
  // and (150, 150) only in the outer one.
  t.add([](Node& n) { n.width = px(200); n.height = px(200); n.padding = UiRect::all(px(10)); });  // 0 outer
  t.add([](Node& n) { n.width = px(50); n.height = px(50); }, 0);                                  // 1 inner
  app.world().insert(t[0], Button{});
  app.world().insert(t[1], Button{});
  app.update();  // lay out

  cursor({20, 20});
  app.update();
  EXPECT_EQ(state(t[1]), Interaction::Hovered);
  EXPECT_EQ(state(t[0]), Interaction::None);  // blocked by the inner button
  EXPECT_EQ(hovered(), std::vector<Entity>{t[1]});

  mouse(ButtonState::Pressed);
  app.update();
  EXPECT_EQ(state(t[1]), Interaction::Pressed);
  EXPECT_EQ(state(t[0]), Interaction::None);

  cursor({150, 150});  // leaves while held: stays pressed, the outer one is hovered
  app.update();
  EXPECT_EQ(state(t[1]), Interaction::Pressed);
  EXPECT_EQ(state(t[0]), Interaction::Hovered);

  mouse(ButtonState::Released);
  app.update();
  // The release ends the press, and with the cursor still at (150, 150) the inner button falls
  // back to None, not Hovered.
  EXPECT_EQ(state(t[1]), Interaction::None);
  EXPECT_EQ(state(t[0]), Interaction::Hovered);

  testing::set_cursor(app.world(), std::nullopt);  // the pointer left the window
  app.update();
  EXPECT_EQ(state(t[0]), Interaction::None);
  EXPECT_TRUE(hovered().empty());
}

TEST_F(Picking, PlainNodesHoverWithoutBlockingAndPassThroughNodesDoNeither) {
  t.add([](Node& n) { n.width = px(100); n.height = px(100); });                                    // 0 button
  t.add([](Node& n) { n.position_type = PositionType::Absolute; n.width = px(100); n.height = px(100); });  // 1 plain, above
  t.add([](Node& n) { n.position_type = PositionType::Absolute; n.width = px(100); n.height = px(100); });  // 2 pass-through button, top
  app.world().insert(t[0], Button{});
  app.world().insert(t[2], Button{});
  app.world().insert(t[2], PassThrough{});
  cursor({50, 50});
  // The first update lays the nodes out, and the second picks against those boxes.
  app.update();
  app.update();
  // The list runs from the top down. The plain node is listed but lets the pointer on to the
  // button below, while the pass-through node is absent even though it is a button and lies on
  // top.
  EXPECT_EQ(hovered(), (std::vector<Entity>{t[1], t[0]}));
  EXPECT_EQ(state(t[0]), Interaction::Hovered);
  EXPECT_EQ(state(t[2]), Interaction::None);
}

TEST_F(Picking, HiddenDisplayNoneAndClippedNodesAreNotPicked) {
  t.add([](Node& n) { n.width = px(300); n.height = px(100); });  // 0 base button
  t.add([](Node& n) { n.position_type = PositionType::Absolute; n.width = px(100); n.height = px(100); });  // 1 hidden
  t.add([](Node& n) { n.width = px(100); n.height = px(100); }, 1);                                        // 2 inherits hidden
  t.add([](Node& n) { n.position_type = PositionType::Absolute; n.left = px(100); n.width = px(100); n.height = px(100); n.display = Display::None; });  // 3
  t.add([](Node& n) { n.position_type = PositionType::Absolute; n.left = px(200); n.width = px(10); n.height = px(10); n.overflow = Overflow::clip(); });  // 4 clip
  // Without flex_shrink = 0 the node would shrink to its parent's width of 10, and there would be
  // nothing cut off to test.
  t.add([](Node& n) { n.width = px(100); n.height = px(100); n.flex_shrink = 0; }, 4);  // 5: only its top-left 10 × 10 shows
  for (int i : {0, 1, 2, 3, 5}) app.world().insert(t[i], Button{});
  app.world().insert(t[1], Visibility::Hidden);
  app.update();
  // The three points lie over the hidden pair, over the node that is not displayed, and over the
  // part of node 5 that its parent cuts off at 210. In each case only the base button may answer.
  for (glm::vec2 p : {glm::vec2{50, 50}, glm::vec2{150, 50}, glm::vec2{250, 50}}) {
    cursor(p);
    app.update();
    EXPECT_EQ(hovered(), std::vector<Entity>{t[0]}) << p.x;
  }
  cursor({205, 5});  // inside the clip
  app.update();
  EXPECT_EQ(hovered(), std::vector<Entity>{t[5]});
}

TEST_F(Picking, InteractionIsWrittenOnlyWhenItChanges) {
  t.add([](Node& n) { n.width = px(100); n.height = px(100); });
  app.world().insert(t[0], Button{});
  struct Count { int changes = 0; };
  app.init_resource<Count>();
  app.add_systems(Update, [](Query<Entity, Changed<Interaction>> q, ResMut<Count> c) { c->changes += static_cast<int>(q.count()); });
  // Inserting the button counts as a change too; these frames let it pass before the baseline is
  // taken.
  app.update();
  app.update();
  const int before = app.world().resource<Count>().changes;
  cursor({10, 10});
  // The cursor rests on the button for five frames but only the first makes it Hovered. A pass
  // that wrote the same value every frame would be counted five times.
  for (int i = 0; i < 5; ++i) app.update();
  EXPECT_EQ(app.world().resource<Count>().changes, before + 1);
}

// Shared by the two systems of the next test: `ask` requests a single press and is cleared when
// served, and `clicks` counts the changes that ended in Pressed.
struct PadPress {
  bool ask = false;
  int clicks = 0;
};

TEST_F(Picking, PressesWrittenByGameCodeClickEveryTime) {
  // Gamepad navigation writes Pressed after the picking pass; without the
  // mouse button held the next pass drops it, so each press is a new change.
  t.add([](Node& n) { n.width = px(100); n.height = px(100); });
  app.world().insert(t[0], Button{});
  app.init_resource<PadPress>();
  app.add_systems(PreUpdate, systems([](ResMut<PadPress> p, Query<Mut<Interaction>> q) {
                               if (!p->ask) return;
                               p->ask = false;
                               // Writes, and so marks a change, only when the value differs. A
                               // button still Pressed from the last time would give no new click.
                               for (auto i : q) i.set_if_neq(Interaction::Pressed);
                             }).after<UiSystems>());
  app.add_systems(Update, [](Query<Ref<Interaction>, Changed<Interaction>> q, ResMut<PadPress> p) {
    // The filter also lets through the change back to None, so the value has to be checked before
    // counting.
    for (auto i : q) p->clicks += *i == Interaction::Pressed ? 1 : 0;
  });
  app.update();
  for (int press = 0; press < 2; ++press) {  // a pad button goes down, up, down again
    app.world().resource_mut<PadPress>().ask = true;
    app.update();
    // This second frame lets the picking pass drop the press; without it the next one would find
    // the button still Pressed.
    app.update();
  }
  EXPECT_EQ(app.world().resource<PadPress>().clicks, 2);
  app.update();
  EXPECT_EQ(state(t[0]), Interaction::None);
  // A press written before a frame (as tests do) is seen by that frame's systems.
  testing::get_mut<Interaction>(app.world(), t[0]) = Interaction::Pressed;
  app.update();
  EXPECT_EQ(app.world().resource<PadPress>().clicks, 3);
}

TEST_F(Picking, ExtraPointersHaveTheirOwnHoverLists) {
  t.add([](Node& n) { n.width = px(100); n.height = px(100); });
  t.add([](Node& n) { n.position_type = PositionType::Absolute; n.left = px(200); n.width = px(100); n.height = px(100); });
  app.world().insert(t[0], Button{});
  app.world().insert(t[1], Button{});
  const PointerId touch{PointerId::Kind::Touch, 7};
  app.init_resource<ExtraPointers>();
  // Game code supplies the positions of extra pointers, here a touch point over the second node
  // while the mouse is over the first.
  app.world().resource_mut<ExtraPointers>().positions[touch] = {250, 50};
  cursor({50, 50});
  app.update();
  app.update();
  const HoverMap& map = app.world().resource<HoverMap>();
  EXPECT_TRUE(map.is_hovered(PointerId::mouse(), t[0]));
  EXPECT_TRUE(map.is_hovered(touch, t[1]));
  EXPECT_FALSE(map.is_hovered(touch, t[0]));
  // The mouse never gets near this node, so the touch pointer alone is enough to set its
  // Interaction.
  EXPECT_EQ(state(t[1]), Interaction::Hovered);
}

}  // namespace
}  // namespace quarn::engine::ui
