/*
 * Tests the entity store: ids and generations, components kept in tables, queries over them, the
 * parent and child links, resources, removal records and access to fields by table. Entities with
 * the same set of components share a table, so adding or removing a component moves a row, and a
 * hole is filled by other rows. Most tests provoke such moves and then check that ids, values and
 * ticks still belong together. Many read change_tick before acting and later ask what was removed
 * or changed since.
 */
#include "quarn/engine/world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>

#include <glm/vec3.hpp>

#include "quarn/engine/query.hpp"
#include "quarn/engine/reflect.hpp"
#include "test_app.hpp"

namespace quarn::engine {
namespace {

struct Pos {
  int x = 0;
  bool operator==(const Pos&) const = default;
};
struct Vel {
  int dx = 0;
  bool operator==(const Vel&) const = default;
};
struct Marker {};
// Owns heap memory, so a row moved or dropped by bytes instead of by its
// operations shows under the sanitizers.
struct Label {
  std::string text;
  bool operator==(const Label&) const = default;
};
// Requires a Label, through the specialization further down; an entity given only this component
// gets a default Label too.
struct NeedsLabel {
  int n = 0;
};
// Requires NeedsLabel, which has a requirement of its own, so this one tests that requirements are
// followed through more than one level.
struct NeedsNeeds {};
// A plain struct with a field table, as an inspector edits it.
struct Tint {
  float strength = 0.0f;
  glm::vec3 colour{0.0f};
};
}  // namespace

// Specializations of the engine's templates cannot be written inside the unnamed namespace, so it
// is closed here and opened again below. They must also come before the first use of the types
// with a World.
template <>
struct FieldTable<Tint> {
  static constexpr std::array fields{QUARN_FIELD(Tint, strength, FieldType::F32),
                                     QUARN_FIELD(Tint, colour, FieldType::Vec3)};
};

template <>
struct ComponentRequires<NeedsLabel> {
  using type = RequiredComponents<Label>;
};
template <>
struct ComponentRequires<NeedsNeeds> {
  using type = RequiredComponents<NeedsLabel, Marker>;
};

namespace {

TEST(World, StaleIdsNeverReachANewEntity) {
  World w;
  const Entity a = w.spawn(Pos{1});
  ASSERT_TRUE(w.despawn(a));
  const Entity b = w.spawn(Pos{2});
  // The freed index is reused at once; only the generation tells the two ids apart, and every
  // lookup through the old id has to compare it.
  EXPECT_EQ(a.index, b.index);
  EXPECT_NE(a, b);
  EXPECT_FALSE(w.alive(a));
  EXPECT_EQ(w.get<Pos>(a), nullptr);
  EXPECT_FALSE(w.insert(a, Vel{1}));
  EXPECT_FALSE(w.despawn(a));
  EXPECT_EQ(w.get<Pos>(b)->x, 2);
}

TEST(World, IdsFreedInABatchComeBackWithTheirGenerationMovedOn) {
  World w;
  std::vector<Entity> first;
  for (int i = 0; i < 100; ++i) first.push_back(w.spawn(Pos{i}, Label{"first"}));
  std::vector<Entity> ids = first;
  // Two rounds, because the second frees ids that were themselves reused: an index first handed
  // out with generation g comes back as g + 1, then as g + 2.
  for (std::uint32_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    w.despawn_batch(ids);
    EXPECT_EQ(w.entity_count(), 0u);
    ids.clear();
    for (int i = 0; i < 100; ++i) ids.push_back(w.spawn(Pos{i}, Label{"again"}));
    EXPECT_EQ(w.entity_count(), 100u);
    for (const Entity e : ids) {
      // The new ids may come back in another order, so each is matched to its original by index.
      const auto old = std::find_if(first.begin(), first.end(), [&](Entity f) { return f.index == e.index; });
      ASSERT_NE(old, first.end()) << "an index is reused before a new one is made";
      EXPECT_EQ(e.generation, old->generation + round);
      EXPECT_FALSE(w.alive(*old));
      EXPECT_FALSE(w.insert(*old, Vel{1}));
      EXPECT_EQ(testing::component_of<Label>(w, e).text, "again");
    }
  }
}

TEST(World, SwapRemovalKeepsOtherComponentsAttachedToTheirEntities) {
  World w;
  std::vector<Entity> es;
  for (int i = 0; i < 6; ++i) es.push_back(w.spawn(Pos{i}));
  // Two ways to leave a hole in the table: es[1] stays alive without Pos, while es[3] is gone
  // altogether.
  w.remove<Pos>(es[1]);
  w.despawn(es[3]);
  for (int i : {0, 2, 4, 5}) EXPECT_EQ(w.get<Pos>(es[i])->x, i);
  int sum = 0;
  for (const Pos& p : w.query<Pos>()) sum += p.x;
  EXPECT_EQ(sum, 0 + 2 + 4 + 5);
}

TEST(World, RowsMoveBetweenTablesWithTheirValuesAndTicks) {
  World w;
  std::vector<Entity> es;
  for (int i = 0; i < 20; ++i) es.push_back(w.spawn(Pos{i}, Label{"entity " + std::to_string(i) + " with a long name"}));
  // Taken before the trackers are cleared, so it can be compared with the added ticks once the
  // rows have moved.
  const Tick spawned = w.change_tick();
  w.clear_trackers();
  // Every other entity gains a component, every third loses one: rows leave
  // tables from the middle and the last rows fill the holes.
  for (int i = 0; i < 20; i += 2) w.insert(es[i], Vel{i});
  // take moves the value out and returns it, so the text must arrive whole as well as leave the
  // table.
  for (int i = 0; i < 20; i += 3) EXPECT_EQ(w.take<Label>(es[i])->text, "entity " + std::to_string(i) + " with a long name");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(testing::component_of<Pos>(w, es[i]).x, i);
    // The two loops overlap: entity 6 gains Vel and loses Label, 2 only gains, 3 only loses, and 1
    // stays where it was. That spreads the rows over four tables.
    EXPECT_EQ(w.has<Vel>(es[i]), i % 2 == 0);
    EXPECT_EQ(w.has<Label>(es[i]), i % 3 != 0);
    if (i % 3 != 0) {
      EXPECT_EQ(testing::component_of<Label>(w, es[i]).text, "entity " + std::to_string(i) + " with a long name");
    }
    EXPECT_EQ(w.component_ticks<Pos>(es[i])->added, spawned) << "moving does not make a component new";
  }
  int with_both = 0;
  for (auto [e, p, v] : w.query<Entity, Pos, Vel>()) {
    EXPECT_EQ(p.x, v.dx);
    ++with_both;
  }
  // The even numbers from 0 to 18.
  EXPECT_EQ(with_both, 10);
  // Entity 1 is odd and never got a Vel; removing or taking what is absent reports failure and
  // changes nothing.
  EXPECT_FALSE(w.remove<Vel>(es[1]));
  EXPECT_FALSE(w.take<Vel>(es[1]));
}

TEST(World, ValuesCopiedFromTheTableAnEntityMovesIntoStayValid) {
  // Copies of one entity's component go into entities that join its table: every
  // so often the table grows while the value is being read from it. Both a plain
  // value and one whose copy may throw (and so is made apart) are tried.
  auto check = [](auto value) {
    using C = decltype(value);
    World w;
    const Entity source = w.spawn(value, Pos{0});
    std::vector<Entity> copies;
    for (int i = 0; i < 40; ++i) {
      const Entity e = w.spawn(Pos{i});
      // This points into the table that e is about to join. insert must finish reading the value
      // before growth releases the old storage.
      const C* from = w.get<C>(source);
      ASSERT_NE(from, nullptr);
      w.insert(e, *from);
      copies.push_back(e);
      // Looked up again, because the insert may have moved the table's storage and left the
      // earlier pointer dangling.
      from = w.get<C>(source);
      ASSERT_NE(from, nullptr);
      // The same hazard through spawn, where the new row is made directly in the source's table.
      copies.push_back(w.spawn(*from, Pos{i}));
    }
    for (const Entity e : copies) EXPECT_TRUE(testing::component_of<C>(w, e) == value);
  };
  // Vel is the plain value; Label's string copy may throw, and its length forces a heap
  // allocation.
  check(Vel{7});
  check(Label{"long enough to live on the heap rather than inside the string"});
}

TEST(World, RequiredComponentsComeWithTheirOwnRequirements) {
  World w;
  const Entity spawned = w.spawn(NeedsNeeds{});
  // Label is both required and given, in one spawn; the given text must win over the default.
  const Entity given_label = w.spawn(NeedsLabel{3}, Label{"mine"});
  const Entity inserted = w.spawn(Pos{1});
  // The requirements must also be met when the component joins an entity that already has a table
  // row.
  w.insert(inserted, NeedsNeeds{});
  for (const Entity e : {spawned, inserted}) {
    EXPECT_TRUE(w.has<NeedsLabel>(e));
    EXPECT_TRUE(w.has<Label>(e));
    EXPECT_TRUE(w.has<Marker>(e));
  }
  EXPECT_EQ(testing::component_of<Label>(w, given_label).text, "mine") << "a given value is not replaced by the default";
  EXPECT_EQ(testing::component_of<Pos>(w, inserted).x, 1);
}

TEST(World, BatchedDespawnsKeepTheSurvivorsWholeAtEveryBatchSize) {
  // Few, some and most of a table's rows go, through each way of closing the holes;
  // hierarchy members, stale ids and repeats mixed in are handled one by one or skipped.
  for (const int every : {1, 2, 3, 5, 50, 400}) {
    SCOPED_TRACE(every);
    World w;
    std::vector<Entity> es;
    for (int i = 0; i < 1000; ++i) es.push_back(w.spawn(Pos{i}, Label{std::to_string(i)}));
    const Entity parent = w.spawn(Pos{-1});
    const Entity child = w.spawn(Pos{-2});
    w.set_parent(child, parent);
    const Entity stale = w.spawn(Pos{-3});
    w.despawn(stale);
    // The batch starts with an id that is already dead and a child whose parent survives, so the
    // parent's list of children must be updated.
    std::vector<Entity> doomed{stale, child};
    for (int i = 0; i < 1000; i += every) doomed.push_back(es[i]);
    // es[0] is already in the list; the repeat must not count as a second removal or free the id
    // twice.
    doomed.push_back(es[0]);
    // removed_since reports what is newer than the given tick, so one less than the current tick
    // includes removals made during this one.
    const Tick before = w.change_tick() - 1;
    w.despawn_batch(doomed);

    EXPECT_FALSE(w.alive(child));
    EXPECT_TRUE(w.children(parent).empty());
    std::vector<int> seen;
    for (auto [e, p, l] : w.query<Entity, Pos, Label>()) {
      // Compares addresses, not values: looking up the entity must lead to the very row that the
      // query is visiting.
      EXPECT_EQ(w.get<Pos>(e), &p) << "the entity's location follows its row";
      EXPECT_EQ(l.text, std::to_string(p.x));
      seen.push_back(p.x);
    }
    std::sort(seen.begin(), seen.end());
    std::vector<int> expected;
    for (int i = 0; i < 1000; ++i) {
      if (i % every != 0) expected.push_back(i);
    }
    EXPECT_EQ(seen, expected);
    // The extra one is the parent, which has no Label and so does not show up in the query above.
    EXPECT_EQ(w.entity_count(), expected.size() + 1);
    // Only the numbered entities carry a Label, and each despawned one is recorded once: with a
    // step of 400, exactly 3 in spite of the repeat.
    EXPECT_EQ(w.removed_since<Label>(before).size(), 1000 - expected.size());
  }
}

TEST(World, BatchedDespawnsNoteRemovalsInBatchOrderAcrossRunsOfRows) {
  // Rows that follow each other, runs broken off, the last rows alone, two tables
  // taken in turns: the removal record lists each table's despawned entities as
  // the batch named them, and the rows left keep their own values.
  struct Case {
    const char* name;
    std::vector<int> doomed;  // indices; 10 and up are in a second table
  };
  const Case cases[] = {
      {"all in order", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"the last rows", {6, 7, 8, 9}},
      {"a middle run", {3, 4, 5}},
      {"a run, then one before it, then the tail", {4, 5, 1, 8, 9}},
      {"backwards", {9, 8, 7, 2}},
      {"two tables in turns", {0, 10, 1, 11, 2, 12, 13, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    std::vector<Entity> es;
    // The first ten have a Label and the next five do not, which puts them in two tables.
    for (int i = 0; i < 10; ++i) es.push_back(w.spawn(Pos{i}, Label{std::to_string(i)}));
    for (int i = 10; i < 15; ++i) es.push_back(w.spawn(Pos{i}));
    std::vector<Entity> doomed;
    for (const int i : c.doomed) doomed.push_back(es[static_cast<std::size_t>(i)]);
    const Tick before = w.change_tick() - 1;
    w.despawn_batch(doomed);

    // Across tables the batch is noted table by table; within one, in its order.
    std::vector<Entity> removed = w.removed_since<Pos>(before);
    std::vector<Entity> sorted_doomed = doomed;
    // Sorted on both sides, since the order between the two tables is not part of the promise for
    // Pos.
    std::sort(removed.begin(), removed.end());
    std::sort(sorted_doomed.begin(), sorted_doomed.end());
    EXPECT_EQ(removed, sorted_doomed);
    std::vector<Entity> labelled;
    // Keeps the doomed entities of the first table in batch order. For the turns case that is 0,
    // 1, 2, 3, with those from the second table left out.
    std::copy_if(doomed.begin(), doomed.end(), std::back_inserter(labelled),
                 [&](Entity e) { return std::find(es.begin(), es.begin() + 10, e) != es.begin() + 10; });
    // Compared without sorting: Label exists in one table only, so here the order of the batch
    // must be kept exactly.
    EXPECT_EQ(w.removed_since<Label>(before), labelled);
    for (int i = 0; i < 15; ++i) {
      const Entity e = es[static_cast<std::size_t>(i)];
      // Rows that stay may have been moved to fill holes, so each index is checked for its own
      // value and not just for being alive.
      const bool gone = std::find(c.doomed.begin(), c.doomed.end(), i) != c.doomed.end();
      EXPECT_EQ(w.alive(e), !gone) << i;
      if (gone) continue;
      ASSERT_NE(w.get<Pos>(e), nullptr) << i;
      EXPECT_EQ(w.get<Pos>(e)->x, i);
      if (i < 10) {
        EXPECT_EQ(w.get<Label>(e)->text, std::to_string(i));
      }
    }
    EXPECT_EQ(w.entity_count(), 15 - c.doomed.size());
  }
}

TEST(Query, FiltersAndOptionalItems) {
  World w;
  const Entity a = w.spawn(Pos{1}, Vel{10}, Marker{});
  const Entity b = w.spawn(Pos{2}, Vel{20});
  const Entity c = w.spawn(Pos{3});

  std::vector<Entity> with_marker;
  // With only filters and yields nothing, hence three bindings for four query terms.
  for (auto [e, p, v] : w.query<Entity, Pos, Vel, With<Marker>>()) with_marker.push_back(e);
  EXPECT_EQ(with_marker, std::vector<Entity>{a});

  EXPECT_EQ((w.query<Pos, Without<Vel>>().count()), 1u);
  // single gives a value only when exactly one entity matches; c is the only one without Vel.
  EXPECT_EQ((w.query<Entity, Without<Vel>>().single()), std::optional<Entity>(c));

  int with_vel = 0;
  for (auto [p, v, has_marker] : w.query<Pos, Opt<Vel>, Has<Marker>>()) {
    // An optional item is a pointer, null for c, which still matches the query.
    if (v) with_vel += v->dx;
    EXPECT_EQ(has_marker, p.x == 1);
  }
  EXPECT_EQ(with_vel, 30);

  auto q = w.query<Pos, With<Vel>>();
  EXPECT_EQ(q.get(b)->x, 2);  // a lone reference item comes back as a pointer
  EXPECT_EQ(q.get(c), nullptr);
  EXPECT_FALSE(q.single());  // two matches
  EXPECT_TRUE(q.first());
  // Unused is only named here and no entity can have it; asking for such a type must give an empty
  // query, not an error.
  EXPECT_TRUE((w.query<Pos, With<struct Unused>>().empty()));
}

TEST(Query, MutableAccessMarksOnlyWrittenComponentsChanged) {
  World w;
  const Entity a = w.spawn(Pos{1});
  const Entity b = w.spawn(Pos{2});
  // Separates the spawns from what follows; otherwise both entities would still count as changed.
  w.clear_trackers();
  for (auto [e, p] : w.query<Entity, Mut<Pos>>()) {
    if (e == a) p->x = 5;
    // The value is equal, so nothing is written, false is returned and b keeps its old tick.
    // Writing through the arrow, as for a, marks the component.
    if (e == b) { EXPECT_FALSE(p.set_if_neq(Pos{2})); }
  }
  std::vector<Entity> changed;
  for (auto [e, p] : w.query<Entity, Pos, Changed<Pos>>()) changed.push_back(e);
  EXPECT_EQ(changed, std::vector<Entity>{a});
}

TEST(Query, IteratorsKeepTheirOwnPositionsInNestedWalks) {
  World w;
  for (int i = 0; i < 5; ++i) w.spawn(Pos{i}, Vel{10 * i});
  w.spawn(Vel{-1});  // no Pos: not matched
  // Lies in another table than the first five, so the walks also have to cross from one table to
  // the next.
  w.spawn(Pos{5});   // no Vel: matched, with an empty optional
  auto q = w.query<Pos, Opt<Vel>>();
  std::vector<std::pair<int, int>> pairs;
  // Pair checks step a second iterator ahead of the first.
  for (auto a = q.begin(); a != q.end(); ++a) {
    // A copied iterator must carry its own table and row; a position shared with a would make the
    // outer loop skip ahead.
    auto b = a;
    for (++b; b != q.end(); ++b) {
      auto [pa, va] = *a;
      auto [pb, vb] = *b;
      // A missing Vel is read as -10, which is what the right side gives for Pos 5, the one entity
      // without it.
      EXPECT_EQ(va ? va->dx : -10, 10 * (pa.x == 5 ? -1 : pa.x));
      EXPECT_EQ(vb ? vb->dx : -10, 10 * (pb.x == 5 ? -1 : pb.x));
      pairs.emplace_back(pa.x, pb.x);
    }
  }
  std::vector<std::pair<int, int>> expected;
  // Every pair with i < j out of six entities, 15 in all, in the order of the walk.
  for (int i = 0; i <= 5; ++i) {
    for (int j = i + 1; j <= 5; ++j) expected.emplace_back(i, j);
  }
  EXPECT_EQ(pairs, expected);

  // Nested range loops over one query see every ordered pair.
  int seen = 0;
  for (auto [pa, va] : q) {
    for (auto [pb, vb] : q) {
      seen += 1;
      EXPECT_EQ(vb != nullptr, pb.x != 5);
    }
    EXPECT_EQ(va != nullptr, pa.x != 5);
  }
  // Six entities in the outer loop times six in the inner one.
  EXPECT_EQ(seen, 36);
}

TEST(Query, AWalkEndsEvenWhenTheWorldGrowsUnderIt) {
  World w;
  for (int i = 0; i < 3; ++i) w.spawn(Pos{i});
  int visited = 0;
  for (Entity e : w.query<Entity>()) {
    // The new entity joins the table being walked, so a loop that read the row count afresh at
    // each step would never reach the end.
    w.spawn(Pos{10});
    // Stops a runaway loop, so that a regression fails the check below instead of hanging.
    if (++visited > 10) break;
    (void)e;
  }
  EXPECT_EQ(visited, 3);
  visited = 0;
  for (auto [e, p] : w.query<Entity, Pos>()) {
    w.despawn(e);
    ++visited;
  }
  // Six entities exist by now, three original and three added. Only the upper limit is checked,
  // because removing the current row can bring another into its place and the walk may pass over
  // it.
  EXPECT_LE(visited, 6);
}

TEST(Hierarchy, SetParentKeepsBothSidesInStepAndRefusesCycles) {
  World w;
  const Entity root = w.spawn();
  const Entity mid = w.spawn();
  const Entity leaf = w.spawn();
  ASSERT_TRUE(w.set_parent(mid, root));
  ASSERT_TRUE(w.set_parent(leaf, mid));
  // root is already above leaf, through mid, so this link would close a loop. A refused call must
  // leave the existing links as they are.
  EXPECT_FALSE(w.set_parent(root, leaf));
  EXPECT_FALSE(w.set_parent(root, root));
  EXPECT_EQ(w.children(root), std::vector<Entity>{mid});

  // Re-parenting moves the child; its Parent is replaced, not removed.
  const Tick before = w.change_tick() - 1;
  ASSERT_TRUE(w.set_parent(leaf, root));
  // Systems that watch for lost parents must not be told of a child that merely changed parent.
  EXPECT_TRUE(w.removed_since<Parent>(before).empty());
  EXPECT_TRUE(w.children(mid).empty());
  // The component goes away with the last child, so having Children means having at least one.
  EXPECT_FALSE(w.has<Children>(mid));
  EXPECT_EQ(testing::component_of<Parent>(w, leaf).entity, root);
  EXPECT_EQ(w.children(root), (std::vector<Entity>{mid, leaf}));

  // A plain despawn leaves the parent and frees the children as roots.
  w.despawn(mid);
  EXPECT_EQ(w.children(root), std::vector<Entity>{leaf});
  const Entity sub = w.spawn();
  w.set_parent(sub, leaf);
  w.despawn(root);
  // leaf becomes a root but keeps its own child; a plain despawn frees one level and does not
  // reach further down.
  EXPECT_FALSE(w.has<Parent>(leaf));
  EXPECT_TRUE(w.alive(sub));

  w.despawn_recursive(leaf);
  EXPECT_FALSE(w.alive(sub));
  // root and mid were despawned singly, leaf and sub by the recursive call.
  EXPECT_EQ(w.entity_count(), 0u);
}

TEST(World, RemovalsAreRecordedForAboutTwoFrames) {
  World w;
  const Entity a = w.spawn(Pos{1});
  const Entity b = w.spawn(Pos{2}, Vel{});
  const Tick before = w.change_tick() - 1;
  w.remove<Pos>(a);
  w.despawn(b);
  // Removing a component and despawning its entity are recorded alike, in the order they happened.
  EXPECT_EQ(w.removed_since<Pos>(before), (std::vector<Entity>{a, b}));
  EXPECT_EQ(w.removed_since<Vel>(before), std::vector<Entity>{b});
  w.clear_trackers();
  // The record outlives the first clearing, which leaves a system that runs once per frame time to
  // see it; the second clearing drops it.
  EXPECT_EQ(w.removed_since<Pos>(before).size(), 2u);
  w.clear_trackers();
  EXPECT_TRUE(w.removed_since<Pos>(before).empty());
}

TEST(World, ResourcesAreOptionalAndTrackChanges) {
  World w;
  EXPECT_EQ(w.get_resource<Pos>(), nullptr);
  w.init_resource<Pos>();
  w.insert_resource(Vel{3});
  EXPECT_EQ(w.init_resource<Vel>().dx, 3);  // init keeps an existing value
  // The pointer is kept across the write below, so the same ticks can be read before and after.
  const ComponentTicks* ticks = w.resource_parts<Pos>().second;
  ASSERT_NE(ticks, nullptr);
  const Tick t0 = ticks->changed;
  w.clear_trackers();
  // Asking for mutable access is what marks the resource changed; the assignment itself goes
  // unseen.
  w.resource_mut<Pos>().x = 4;
  EXPECT_GT(ticks->changed, t0);
  EXPECT_TRUE(w.remove_resource<Pos>());
  EXPECT_FALSE(w.contains_resource<Pos>());
}

TEST(World, NamesTheTypesOfAnEntityAndOfTheResources) {
  World w;
  const Entity e = w.spawn(Pos{1}, Label{"a"});
  auto names = w.component_types_of(e);
  // The order of an entity's components is not promised, so the names are sorted; both types share
  // a namespace, which puts Label before Pos.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0].find("Label"), std::string_view::npos);
  EXPECT_NE(names[1].find("Pos"), std::string_view::npos);
  // A reserved id has no row yet, so there are no components to name.
  EXPECT_TRUE(w.component_types_of(w.reserve_entity()).empty()) << "reserved, in no table";
  w.despawn(e);
  EXPECT_TRUE(w.component_types_of(e).empty()) << "stale";

  w.insert_resource(Vel{});
  w.insert_resource(Pos{});
  auto resources = w.resource_type_names();
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_NE(resources[0].find("Vel"), std::string_view::npos) << "in the order of insertion";
  EXPECT_NE(resources[1].find("Pos"), std::string_view::npos);
  w.remove_resource<Vel>();
  EXPECT_EQ(w.resource_type_names().size(), 1u);
}

// Components and resources with a field table show their fields and take
// writes field by field (marked changed); without one only the type's name;
// a write outside the table or of the wrong size is refused.
TEST(World, FieldTablesLetAnInspectorReadAndWriteFields) {
  World w;
  const Entity e = w.spawn(Pos{1}, Tint{0.5f, {1, 2, 3}});
  const auto views = w.component_views(e);
  ASSERT_EQ(views.size(), 2u);
  // Tint is recognised by having fields, since its place among the components is not fixed.
  const auto tint = std::find_if(views.begin(), views.end(), [](auto& v) { return !v.fields.empty(); });
  ASSERT_NE(tint, views.end());
  // The position in the views is also the column number that write_component_field expects. With
  // two components, 1 - column is the other one.
  const auto column = static_cast<std::size_t>(tint - views.begin());
  EXPECT_NE(tint->name.find("Tint"), std::string_view::npos);
  ASSERT_EQ(tint->fields.size(), 2u);
  EXPECT_EQ(tint->fields[1].name, "colour");
  EXPECT_TRUE(views[1 - column].fields.empty()) << "Pos has no table";
  float c[3];
  // Reads the field as an inspector would, knowing only the start of the component and the field's
  // offset, not its type.
  std::memcpy(c, static_cast<const std::byte*>(tint->data) + tint->fields[1].offset, sizeof c);
  EXPECT_EQ(c[2], 3.0f);

  w.clear_trackers();
  const Tick before = w.component_ticks<Tint>(e)->changed;
  // Moves the tick on, so that the write gets a later one than the value recorded just before.
  w.increment_change_tick();
  const float two = 2.0f;
  // The value travels as raw bytes, four here, and must match the size of the field: strength is a
  // single float.
  EXPECT_TRUE(w.write_component_field(e, column, 0, std::as_bytes(std::span(&two, 1))));
  EXPECT_EQ(w.get<Tint>(e)->strength, 2.0f);
  EXPECT_GT(w.component_ticks<Tint>(e)->changed, before);
  EXPECT_FALSE(w.write_component_field(e, column, 2, std::as_bytes(std::span(&two, 1)))) << "no such field";
  EXPECT_FALSE(w.write_component_field(e, column, 1, std::as_bytes(std::span(&two, 1)))) << "a vec3 is 12 bytes";
  EXPECT_FALSE(w.write_component_field(e, 1 - column, 0, std::as_bytes(std::span(&two, 1)))) << "no table";
  // The entity has two components, so there is no column 5.
  EXPECT_FALSE(w.write_component_field(e, 5, 0, std::as_bytes(std::span(&two, 1))));
  w.despawn(e);
  EXPECT_FALSE(w.write_component_field(e, column, 0, std::as_bytes(std::span(&two, 1)))) << "stale";
  EXPECT_TRUE(w.component_views(e).empty());

  w.insert_resource(Pos{});
  w.insert_resource(Tint{});
  const auto resources = w.resource_views();
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_TRUE(resources[0].fields.empty());
  ASSERT_EQ(resources[1].fields.size(), 2u);
  const float rgb[3] = {0.1f, 0.2f, 0.3f};
  // Resource 1 is Tint, the second inserted, and its field 1 is colour: three floats make the 12
  // bytes it needs.
  EXPECT_TRUE(w.write_resource_field(1, 1, std::as_bytes(std::span(rgb))));
  EXPECT_EQ(w.resource<Tint>().colour.y, 0.2f);
  // Pos has no field table, so even its first field cannot be written; the next line names a
  // resource past the last.
  EXPECT_FALSE(w.write_resource_field(0, 0, std::as_bytes(std::span(rgb, 1))));
  EXPECT_FALSE(w.write_resource_field(2, 0, std::as_bytes(std::span(rgb, 1))));
}

}  // namespace
}  // namespace quarn::engine
