/*
 * Drives an App through state changes and records what happens in each frame. A request stored in
 * NextState takes effect during the next update, where exit systems run before enter systems and
 * both before Update. The tests also cover entities tied to a state and change detection on the
 * state resource.
 */
#include "quarn/engine/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_app.hpp"

namespace quarn::engine {
namespace {

enum class Screen { Login, Menu, Game };

struct Trace {
  std::vector<std::string> steps;
};

TEST(State, TransitionsRunExitThenEnterOncePerFrameAndLastRequestWins) {
  App app;
  app.init_resource<Trace>();
  app.init_state(Screen::Login);
  // Builds a system that appends a fixed text to Trace. Only the pointer is captured, which is
  // enough because string literals live for the whole program.
  auto note = [](const char* what) { return [what](ResMut<Trace> t) { t->steps.emplace_back(what); }; };
  app.add_systems(OnEnter(Screen::Login), note("enter login"));
  app.add_systems(OnExit(Screen::Login), note("exit login"));
  app.add_systems(OnEnter(Screen::Menu), note("enter menu"));
  app.add_systems(OnEnter(Screen::Game), note("enter game"));
  app.add_systems(Update, systems(note("update in game")).run_if(in_state(Screen::Game)));

  // The first update enters the initial state, with no exit before it.
  app.update();
  EXPECT_EQ(app.world().resource<Trace>().steps, std::vector<std::string>{"enter login"});

  auto& next = app.world().resource_mut<NextState<Screen>>();
  next.set(Screen::Menu);
  next.set(Screen::Game);  // the last request of the frame wins
  app.update();
  // Menu was overwritten before the update, so it leaves no step. The Update system already runs
  // in the frame of the change, since its condition sees Game by then.
  EXPECT_EQ(app.world().resource<Trace>().steps,
            (std::vector<std::string>{"enter login", "exit login", "enter game", "update in game"}));
  EXPECT_EQ(app.world().resource<State<Screen>>().get(), Screen::Game);
}

TEST(State, ScopedEntitiesAreDespawnedWithTheirDescendants) {
  App app;
  app.init_state(Screen::Menu);
  Entity screen, label, keeps, doomed_on_enter;
  app.add_systems(OnEnter(Screen::Menu), [&](Commands cmd) {
    screen = cmd.spawn(DespawnOnExit<Screen>{Screen::Menu})
                 .with_children([&](ChildSpawner& c) { label = c.spawn().id(); })
                 .id();
    // Tied to leaving Game, so entering Game must not remove it.
    keeps = cmd.spawn(DespawnOnExit<Screen>{Screen::Game}).id();
    doomed_on_enter = cmd.spawn(DespawnOnEnter<Screen>{Screen::Game}).id();
  });
  std::vector<bool> alive_in_exit;
  // Records whether the screen is still there when exit systems run; one entry also proves the
  // system ran once.
  app.add_systems(OnExit(Screen::Menu), [&](World& w) { alive_in_exit.push_back(w.alive(screen)); });
  app.update();
  World& w = app.world();
  ASSERT_TRUE(w.alive(label));

  w.resource_mut<NextState<Screen>>().set(Screen::Game);
  app.update();
  EXPECT_EQ(alive_in_exit, std::vector<bool>{true});  // exit systems still see the screen
  EXPECT_FALSE(w.alive(screen));
  EXPECT_FALSE(w.alive(label));
  EXPECT_FALSE(w.alive(doomed_on_enter));
  EXPECT_TRUE(w.alive(keeps));
}

TEST(State, ChangedStateIsSeenOnceBySystemsThatWatchIt) {
  App app;
  app.init_state(Screen::Login);
  int seen = 0;
  app.add_systems(Update, [&](Res<State<Screen>> s) { seen += s.is_changed() ? 1 : 0; });
  app.update();  // first run: the state was added
  app.update();
  app.world().resource_mut<NextState<Screen>>().set(Screen::Menu);
  app.update();
  app.update();
  // One change counted for the initial insertion and one for the move to Menu; the second and
  // fourth updates add nothing.
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace quarn::engine
