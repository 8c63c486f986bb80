/*
 * Runs small apps frame by frame and checks what their systems saw or did. Most tests record into
 * a Log resource or a captured vector, call update a known number of times and compare the whole
 * record, so both order and count matter. They cover queued commands, change detection, system
 * order and conditions, plugins, exit codes, startup and bundled system parameters. Fatal errors
 * are tested in a child process by matching the text they print.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_app.hpp"

namespace quarn::engine {

struct Score {
  int value = 0;
  bool operator==(const Score&) const = default;
};

namespace {

struct Log {
  std::vector<std::string> lines;
};
struct Tag {};

TEST(Commands, ApplyInTheOrderTheyWereQueuedAcrossSystems) {
  App app;
  app.init_resource<Log>();
  app.add_systems(Update, chain(
      [](Commands cmd) {
        // The id can be used in further commands straight away, although the entity is built only
        // when the queue is applied.
        const Entity e = cmd.spawn(Score{1}).id();
        cmd.entity(e).insert(Score{2});  // replaces
        cmd.add([](World& w) { w.resource_mut<Log>().lines.push_back("a"); });
      },
      [](Commands cmd, Query<Entity, Score> q) {
        // The chain flushed the first system's commands.
        ASSERT_EQ(q.count(), 1u);
        // Relies on the count check above, since an empty query has no first row. A failed ASSERT
        // leaves just this lambda, not the test.
        auto [e, s] = *q.first();
        EXPECT_EQ(s.value, 2);
        cmd.entity(e).remove<Score>();
        cmd.entity(e).insert(Tag{});
        cmd.add([](World& w) { w.resource_mut<Log>().lines.push_back("b"); });
        cmd.entity(e).despawn();
        cmd.entity(e).insert(Score{9});  // entity gone: skipped
      }));
  app.update();
  // "b" was queued ahead of the despawn, so it is logged although the entity is gone when the
  // queue ends.
  EXPECT_EQ(app.world().resource<Log>().lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(app.world().entity_count(), 0u);
}

TEST(Commands, SpawnReservesTheIdAtOnceAndBuildsChildren) {
  App app;
  Entity parent, child;
  app.add_systems(Update, [&](Commands cmd) {
    parent = cmd.spawn(Tag{}).with_children([&](ChildSpawner& c) { child = c.spawn(Score{3}).id(); }).id();
    EXPECT_FALSE(parent.is_null());
  });
  app.update();
  World& w = app.world();
  EXPECT_EQ(w.children(parent), std::vector<Entity>{child});
  EXPECT_EQ(testing::component_of<Parent>(w, child).entity, parent);

  // The Update system is still registered and runs again in the next update, so parent and child
  // are reassigned before Last reads them. The pair checked below is the second one.
  app.add_systems(Last, [&](Commands cmd) { cmd.entity(parent).despawn_recursive(); });
  app.update();
  EXPECT_FALSE(w.alive(child));
}

TEST(ChangeDetection, EachSystemSeesChangesSinceItsOwnLastRun) {
  App app;
  std::vector<std::vector<int>> seen_added, seen_changed, seen_removed;
  const Entity a = app.world().spawn(Score{1});
  // The three parameters belong to one system, so each frame adds one entry to every list, empty
  // when nothing happened.
  app.add_systems(Update, [&](Query<Score, Added<Score>> added, Query<Score, Changed<Score>> changed,
                              RemovedComponents<Score> removed) {
    std::vector<int> ad, ch, rm;
    for (const Score& s : added) ad.push_back(s.value);
    for (const Score& s : changed) ch.push_back(s.value);
    for (Entity e : removed) rm.push_back(static_cast<int>(e.index));
    seen_added.push_back(ad);
    seen_changed.push_back(ch);
    seen_removed.push_back(rm);
  });
  app.update();  // frame 0: a is new
  // The write happens between updates, outside any system, and must still be reported by the next
  // run.
  app.world().get_mut<Score>(a)->value = 5;
  app.update();  // frame 1: a changed, not added
  app.update();  // frame 2: nothing
  app.world().remove<Score>(a);
  app.update();  // frame 3: a removed
  app.update();  // frame 4: removal already seen

  // Each inner list is one frame. A new component counts as added and as changed, so 1 appears
  // first in both records.
  EXPECT_EQ(seen_added, (std::vector<std::vector<int>>{{1}, {}, {}, {}, {}}));
  EXPECT_EQ(seen_changed, (std::vector<std::vector<int>>{{1}, {5}, {}, {}, {}}));
  const int idx = static_cast<int>(a.index);
  EXPECT_EQ(seen_removed, (std::vector<std::vector<int>>{{}, {}, {}, {idx}, {}}));
}

TEST(ChangeDetection, ASystemThatRunsRarelyStillSeesChangesMadeWhileItSlept) {
  App app;
  app.insert_resource(Score{0});
  int frame = 0;
  std::vector<int> seen;
  // Registered ahead of the reader, so in a frame where both run, the write comes first.
  app.add_systems(Update, [&](ResMut<Score> s) { if (frame == 1) s->value = 7; });
  // The -1 marks a run that saw no change, which keeps it apart from a frame where the condition
  // stopped the system.
  app.add_systems(Update, systems([&](Res<Score> s) { seen.push_back(s.is_changed() ? s->value : -1); })
                              .run_if([&] { return frame % 3 == 0; }));
  // The loop counter is the captured variable itself, so both the writer and the condition read
  // the current frame number.
  for (frame = 0; frame < 7; ++frame) app.update();
  // Runs at frames 0 (added), 3 (changed at 1), 6 (nothing new).
  EXPECT_EQ(seen, (std::vector<int>{0, 7, -1}));
}

TEST(ChangeDetection, SetIfNeqLeavesEqualValuesUnchanged) {
  App app;
  app.insert_resource(Score{1});
  std::vector<bool> changed;
  // The chain puts the attempted write before the check, so a false mark would show up in the same
  // frame.
  app.add_systems(Update, chain([](ResMut<Score> s) { s.set_if_neq(Score{1}); },
                                [&](Res<Score> s) { changed.push_back(s.is_changed()); }));
  app.update();
  app.update();
  // The first true comes from inserting the resource; the second frame shows that writing an equal
  // value leaves no mark.
  EXPECT_EQ(changed, (std::vector<bool>{true, false}));
}

void first_step(ResMut<Log> log) { log->lines.push_back("first"); }
void second_step(ResMut<Log> log) { log->lines.push_back("second"); }
struct LateSet {};

TEST(Schedule, OrdersByBeforeAfterSetsThenInsertion) {
  App app;
  app.init_resource<Log>();
  app.add_systems(Update, systems([](ResMut<Log> l) { l->lines.push_back("late"); }).in_set<LateSet>());
  app.add_systems(Update, systems(second_step).after(first_step));
  app.add_systems(Update, systems(first_step).before<LateSet>());
  app.add_systems(Update, [](ResMut<Log> l) { l->lines.push_back("free"); });
  app.update();
  // At the start only "first" and "free" are unblocked, and "first" was added earlier. It then
  // releases "late" and "second", which were both added before "free", so insertion order settles
  // the rest.
  EXPECT_EQ(app.world().resource<Log>().lines, (std::vector<std::string>{"first", "late", "second", "free"}));
}

TEST(Schedule, GroupConditionIsEvaluatedOncePerRunAndTimersUseFrameTime) {
  App app;
  testing::make_headless(app, 0.2);
  app.init_resource<Log>();
  int evaluations = 0;
  app.add_systems(Update, chain([](ResMut<Log> l) { l->lines.push_back("a"); },
                                [](ResMut<Log> l) { l->lines.push_back("b"); })
                              .run_if([&] { ++evaluations; return true; })
                              .run_if(on_timer(0.5)));
  for (int i = 0; i < 5; ++i) app.update();
  // Five updates of a chain of two systems give 5 evaluations, not 10.
  EXPECT_EQ(evaluations, 5);
  // 0.2 s frames: the 0.5 s timer finishes at 0.6 and 1.0 s.
  EXPECT_EQ(app.world().resource<Log>().lines, (std::vector<std::string>{"a", "b", "a", "b"}));
}

TEST(Schedule, ResourceConditions) {
  App app;
  int runs = 0;
  // Both conditions have to hold, so only the second of the three updates runs it: Score exists by
  // then and Tag does not.
  app.add_systems(Update, systems([&] { ++runs; }).run_if(resource_exists<Score>()).run_if(not_(resource_exists<Tag>())));
  app.update();
  app.insert_resource(Score{});
  app.update();
  app.insert_resource(Tag{});
  app.update();
  EXPECT_EQ(runs, 1);

  int changed_runs = 0;
  App app2;
  app2.insert_resource(Score{});
  app2.add_systems(Update, systems([&] { ++changed_runs; }).run_if(resource_changed<Score>()));
  app2.update();  // added counts as changed
  app2.update();
  app2.world().resource_mut<Score>().value = 2;
  app2.update();
  // Runs in the first update and in the third, after the write; the second has nothing new.
  EXPECT_EQ(changed_runs, 2);
}

TEST(ScheduleDeath, MissingResourceAndCyclesStopWithTheirNames) {
  // The statement runs in a child process and the test passes only if that dies with the given
  // text in its error output. The app is built inside, so nothing leaks into this process.
  EXPECT_DEATH(
      {
        App app;
        app.add_systems(Update, [](Res<Score>) {});
        app.update();
      },
      "Score");
  EXPECT_DEATH(
      {
        App app;
        app.add_systems(Update, systems(first_step).after(second_step));
        app.add_systems(Update, systems(second_step).after(first_step));
        app.update();
      },
      "ciclo");
}

struct PluginA {
  void build(App& app) const { app.insert_resource(Score{4}); }
};
struct PluginB {
  void build(App& app) const {
    // Sees what earlier plugins inserted.
    app.insert_resource(Log{{std::to_string(app.world().resource<Score>().value)}});
  }
};

TEST(App, PluginsBuildInOrderAndDuplicatesAreFatal) {
  App app;
  app.add_plugins(PluginA{}, PluginB{});
  EXPECT_TRUE(app.is_plugin_added<PluginA>());
  EXPECT_EQ(app.world().resource<Log>().lines, std::vector<std::string>{"4"});
  // The failing call happens in the child process, so this app is left as it was.
  EXPECT_DEATH(app.add_plugins(PluginA{}), "due volte");
}

TEST(App, RunEndsWithTheExitCode) {
  App app;
  int frames = 0;
  app.add_systems(Update, [&](MessageWriter<AppExit> exit) {
    if (++frames == 3) exit.write(AppExit::error(7));
  });
  EXPECT_EQ(app.run(), AppExit{7});
  // The frame that writes the exit message is the last one; there is no fourth.
  EXPECT_EQ(frames, 3);
}

TEST(App, StartupRunsOnceBeforeTheFirstUpdate) {
  App app;
  app.init_resource<Log>();
  // Added in the reverse of the expected order, so the result can only come from the schedules
  // themselves.
  app.add_systems(Update, [](ResMut<Log> l) { l->lines.push_back("update"); });
  app.add_systems(Startup, [](ResMut<Log> l) { l->lines.push_back("startup"); });
  app.add_systems(PreStartup, [](ResMut<Log> l) { l->lines.push_back("pre"); });
  app.update();
  app.update();
  EXPECT_EQ(app.world().resource<Log>().lines, (std::vector<std::string>{"pre", "startup", "update", "update"}));
}

}  // namespace
}  // namespace quarn::engine

namespace quarn::engine {

// Declared in the named namespace because the SystemParam specialization below has to sit in a
// namespace that encloses the template. The types given to ParamBundle follow the order of these
// members.
struct Sinks {
  ResMut<Score> score;
  Local<int> calls;
};
template <>
struct SystemParam<Sinks> : ParamBundle<Sinks, ResMut<Score>, Local<int>> {};

namespace {

TEST(SystemParams, BundlesFetchTheirMembersAndKeepLocalState) {
  App app;
  app.insert_resource(Score{0});
  // The counter goes to 1 and then 2. If the local value were rebuilt for each run, the score
  // would stay at 1.
  app.add_systems(Update, [](Sinks sinks) { sinks.score->value = ++*sinks.calls; });
  app.update();
  app.update();
  EXPECT_EQ(app.world().resource<Score>().value, 2);
}

}  // namespace
}  // namespace quarn::engine
