// The hover popover as its features drive it, frame by frame: where it goes
// beside the pointer, what hiding keeps, and that a still popover is not
// written (so the layout is not asked again).

#include "kit/ui/popover.hpp"

#include <gtest/gtest.h>

#include "input/input_state.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::plugins::hud {
namespace {

namespace ui = engine::ui;

// Stands in for the marker a feature inserts on its own popover.
struct Marked {};
// What the hover system would ask for this frame; no text means hide.
struct Wanted {
  std::optional<std::string> text;
};
// Frames in which each part of the popover was written.
struct Writes {
  int node = 0, text = 0, visibility = 0;
};

// Plays the feature's hover system: it passes the wanted text to show_popover on every frame,
// changed or not.
void drive(engine::World& world) {
  for (engine::Entity e : world.query<engine::Entity, engine::With<Marked>>()) {
    show_popover(world, e, world.resource<Wanted>().text);
  }
}

// Counts entities whose component was written since this system last ran. The queries need no
// marker filter, because the popover is the only interface node these tests spawn.
void count_writes(engine::Query<engine::Entity, engine::Changed<ui::Node>> node,
                  engine::Query<engine::Entity, engine::Changed<ui::Text>> text,
                  engine::Query<engine::Entity, engine::Changed<engine::Visibility>> visibility,
                  engine::ResMut<Writes> writes) {
  writes->node += static_cast<int>(node.count());
  writes->text += static_cast<int>(text.count());
  writes->visibility += static_cast<int>(visibility.count());
}

// An app with one popover and the resources show_popover reads. After construction the popover
// exists, is hidden, and the write counts are zero, so each test counts only its own frames.
struct PopoverApp {
  engine::App app;
  engine::Entity popover{};
  PopoverApp() {
    app.add_plugins(engine::TimePlugin{});
    app.init_resource<input::InputState>().init_resource<Wanted>().init_resource<Writes>();
    app.add_systems(engine::Startup,
                    [](engine::Commands commands) { spawn_popover(commands, nullptr).insert(Marked{}); });
    // Chained so that a write is counted in the frame that made it; in the other order it would
    // show up one frame late.
    app.add_systems(engine::Update, engine::chain(drive, count_writes));
    app.update();
    // The spawn was queued by a startup system, so the entity can be looked up only after the
    // first update.
    for (engine::Entity e : w().query<engine::Entity, engine::With<Marked>>()) popover = e;
    w().resource_mut<Writes>() = {};  // the spawn itself counts as a write
  }
  engine::World& w() { return app.world(); }
  // Sets text and pointer, then runs exactly one update, so a test can equate calls with frames.
  void frame(std::optional<std::string> text, std::optional<glm::vec2> pointer) {
    w().resource_mut<Wanted>().text = std::move(text);
    auto& in = w().resource_mut<input::InputState>();
    in.pointer_valid = pointer.has_value();
    // A stale position that must be ignored: if it were used, the popover would land at (13, 13)
    // instead of (14, 14).
    in.pointer = pointer.value_or(glm::vec2(-1.0f));
    app.update();
  }
  // These getters dereference without a check, so the popover must still be alive with its
  // components.
  engine::Visibility visibility() { return *w().get<engine::Visibility>(popover); }
  std::string text() { return w().get<ui::Text>(popover)->value; }
  std::pair<ui::Val, ui::Val> place() { return {w().get<ui::Node>(popover)->left, w().get<ui::Node>(popover)->top}; }
};

// Walks one popover through spawn, show, loss of the pointer and hide. Each step starts from the
// state the last one left, so their order matters.
TEST(Popover, FollowsThePointerAndHidingKeepsItsTextAndPlace) {
  PopoverApp a;
  ASSERT_TRUE(a.w().alive(a.popover));
  EXPECT_EQ(a.visibility(), engine::Visibility::Hidden) << "spawned hidden";
  EXPECT_EQ(a.place(), std::pair(ui::px(0), ui::px(0)));
  EXPECT_TRUE(a.w().has<ui::PassThrough>(a.popover)) << "the pointer's picking passes through it";

  a.frame("Stone\n120 units", glm::vec2(300, 200));
  EXPECT_EQ(a.visibility(), engine::Visibility::Visible);
  EXPECT_EQ(a.text(), "Stone\n120 units");
  EXPECT_EQ(a.place(), std::pair(ui::px(314), ui::px(214))) << "14 px right of and below the pointer";

  a.frame("Stone\n80 units", std::nullopt);
  EXPECT_EQ(a.text(), "Stone\n80 units");
  EXPECT_EQ(a.place(), std::pair(ui::px(14), ui::px(14))) << "without a pointer, the offset alone";

  // The new pointer would put it at (514, 414); the old place proves that hiding returns before
  // any move.
  a.frame(std::nullopt, glm::vec2(500, 400));
  EXPECT_EQ(a.visibility(), engine::Visibility::Hidden);
  EXPECT_EQ(a.text(), "Stone\n80 units") << "hiding leaves the text";
  EXPECT_EQ(a.place(), std::pair(ui::px(14), ui::px(14))) << "and the place";
}

// Checks differences in the write counts rather than values, since a needless write of an equal
// value would leave the values right and still be seen as a change.
TEST(Popover, AStillPopoverIsNotWrittenAgain) {
  PopoverApp a;
  a.frame("House\n(empty)", glm::vec2(40, 30));
  const Writes first = a.w().resource<Writes>();
  EXPECT_EQ(first.node, 1);
  EXPECT_EQ(first.text, 1);
  EXPECT_EQ(first.visibility, 1);
  for (int i = 0; i < 3; ++i) a.frame("House\n(empty)", glm::vec2(40, 30));
  const Writes still = a.w().resource<Writes>();
  EXPECT_EQ(still.node, first.node);
  EXPECT_EQ(still.text, first.text);
  EXPECT_EQ(still.visibility, first.visibility);
  // One pixel to the right moves left from 54 to 55, which is one node write and no text write.
  a.frame("House\n(empty)", glm::vec2(41, 30));
  EXPECT_EQ(a.w().resource<Writes>().node, first.node + 1) << "a moved pointer moves it";
  EXPECT_EQ(a.w().resource<Writes>().text, first.text);
  // The second hide finds the popover already hidden, so two frames add only one write.
  for (int i = 0; i < 2; ++i) a.frame(std::nullopt, glm::vec2(41, 30));
  EXPECT_EQ(a.w().resource<Writes>().visibility, first.visibility + 1) << "hidden once";
}

}  // namespace
}  // namespace quarn::plugins::hud
