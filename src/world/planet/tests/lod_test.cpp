/*
 * These tests drive the tile walk of the planet with a builder whose tasks carry no result, so a
 * tile changes state only when the test marks it ready or empty in the ChunkStore. The same store
 * and RenderSet go into one drive_lod_step call after another: the store carries what was asked
 * for and built, the render set what is drawn. The returned counts tell whether a walk started,
 * deferred or still waits for builds. The last tests check plain lookups: the season's cosine, the
 * quality tables and the parsing of hidden layers.
 */
#include "world/planet/lod.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <tuple>

#include "world/camera/orbit_cam_types.hpp"

namespace quarn::plugins::planet {
namespace {

// A builder that only records what it was asked for; the test decides outcomes.
struct FakeBuilds {
  // Kept in request order and with repeats: some tests compare the order, others count how often
  // one tile was asked for.
  std::vector<core::TileKey> asked;
  // The callback holds a pointer to this object, so the FakeBuilds must stay in place as long as a
  // walk can call it.
  StartBuild start() {
    return [this](const core::TileKey& k) {
      asked.push_back(k);
      return ChunkTask();
    };
  }
  std::size_t count(const core::TileKey& k) const {
    return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), k));
  }
};

// The first number limits the new builds of one walk, the second the builds in flight. Both are
// set far above what these views need. Building ahead stays at its default, which is on.
constexpr BuildLimits kUncapped{100000, 100000};
// The last field turns building ahead off, so a tile's children are wanted only once the walk
// itself reaches them.
constexpr BuildLimits kLevelByLevel{100000, 100000, false};

// Goes through the text form of a start view, "lat,lon,distance", so the camera is placed by the
// same parser that reads such strings.
LodFrame frame_at(double lat, double lon, double distance, double lod_factor = 4.0) {
  const auto cam = camera::OrbitCam::start_view(fmt::format("{},{},{}", lat, lon, distance));
  return lod_frame(cam.position(), cam.distance, lod_factor);
}

TEST(LevelOfDetail, FrameParametersByAltitude) {
  struct Case {
    double distance;
    double split, falloff, near;
  };
  // The expected values fit a linear blend between distances 40 and 180. At 110 the blend is (110
  // - 40) / 140 = 0.5, so the split weight is 0.45 + 0.5 * 0.55 = 0.725 and the falloff 0.5.
  // Outside that range both stay at their end values. The near value is six times the distance
  // throughout, 20 giving 120.
  for (const Case& c : {Case{20, 0.45 * 4, 1.0, 120}, Case{40, 0.45 * 4, 1.0, 240}, Case{110, 0.725 * 4, 0.5, 660},
                        Case{180, 4.0, 0.0, 1080}, Case{20000, 4.0, 0.0, 120000}}) {
    const LodFrame f = lod_frame(core::Vec3d(0, 0, core::PLANET_RADIUS + c.distance), c.distance, 4.0);
    EXPECT_NEAR(f.split, c.split, 1e-12) << c.distance;
    EXPECT_NEAR(f.falloff, c.falloff, 1e-12) << c.distance;
    EXPECT_EQ(f.near, c.near) << c.distance;
  }
  // Inside the sphere: the radius is held at 12743.
  const LodFrame inside = lod_frame(core::Vec3d(0, 0, 12000.0), 10.0, 4.0);
  EXPECT_DOUBLE_EQ(inside.horizon, std::acos(12742.0 / 12743.0));
  // The position is divided by the held radius and not by its own length, so the direction is
  // shorter than 1 here.
  EXPECT_DOUBLE_EQ(inside.direction.z, 12000.0 / 12743.0);
}

TEST(LevelOfDetail, FirstFrameRequestsTheVisibleRootsAndNothingBehind) {
  ChunkStore store;
  RenderSet render;
  FakeBuilds builds;
  // Without building ahead.
  const LodStep step = drive_lod_step(store, render, frame_at(42.5, 11.8, 20000), {}, 1.0f, builds.start(), kLevelByLevel);
  EXPECT_TRUE(render.tiles.empty()) << "nothing is built yet";
  EXPECT_EQ(step.started, builds.asked.size());
  // A key reads x, y, face, level: this is the single level 0 tile of face 4.
  EXPECT_EQ(builds.count({0, 0, 4, 0}), 1u) << "the face under the camera";
  EXPECT_EQ(builds.count({0, 0, 5, 0}), 0u) << "the face behind the planet";
  for (const core::TileKey& k : builds.asked) {
    EXPECT_LE(k.level, 1) << "children are asked for only where their parent splits";
    // Whatever was asked for must already be in the store, or find would have nothing to point at.
    // The walk's time, 1.0, is stamped on it.
    EXPECT_EQ(store.find(k)->state, ChunkState::Pending);
    EXPECT_EQ(store.find(k)->last_used, 1.0f);
  }
}

TEST(LevelOfDetail, PendingTilesAreNotAskedTwiceAndReadyParentsStayUntilChildrenAre) {
  ChunkStore store;
  RenderSet render;
  FakeBuilds builds;
  const LodFrame f = frame_at(0.5, 0.5, 3000);
  PlanetConfig config;
  // A shallow tree, so that a few rounds of finished builds reach the bottom.
  config.max_level = 2;
  drive_lod_step(store, render, f, config, 1.0f, builds.start(), kUncapped);
  const std::size_t first = builds.asked.size();
  const LodStep waiting = drive_lod_step(store, render, f, config, 2.0f, builds.start(), kUncapped);
  EXPECT_EQ(builds.asked.size(), first) << "a tile is never requested twice while stored";
  EXPECT_EQ(waiting.started, 0u);
  // Nothing finished between the two walks, so the number still building equals the number started
  // by the first.
  EXPECT_EQ(waiting.building, first) << "the walk still waits for them: not settled";
  EXPECT_EQ(store.find({0, 0, 4, 0})->last_used, 2.0f);

  // The root is built: drawn until its visible children are.
  store.set_ready({0, 0, 4, 0}, {});
  drive_lod_step(store, render, f, config, 3.0f, builds.start(), kUncapped);
  // The root is drawn alone: the other requested tiles are still pending, its children among them.
  EXPECT_EQ(render.tiles, (std::unordered_set<core::TileKey>{{0, 0, 4, 0}}));
  for (const core::TileKey& c : core::tile_children({0, 0, 4, 0})) {
    // Children the walk did not want have no entry, and are left out.
    if (store.contains(c)) store.set_ready(c, {});
  }
  for (int frame = 0; frame < 4; ++frame) {
    drive_lod_step(store, render, f, config, 4.0f + frame, builds.start(), kUncapped);
    for (const auto& [key, e] : store.entries()) {
      if (e.state == ChunkState::Pending) store.set_ready(key, {});
    }
  }
  EXPECT_FALSE(render.tiles.contains({0, 0, 4, 0})) << "replaced by its children";
  for (const core::TileKey& k : render.tiles) {
    EXPECT_LE(k.level, 2) << "never beyond max_level";
    // Climbs to the root by halving x and y at each level: {3, 2} at level 2 has the parent {1, 1}
    // at level 1, then {0, 0} at level 0.
    for (core::TileKey up = k; up.level > 0;) {
      up = {up.x / 2, up.y / 2, up.face, static_cast<std::uint8_t>(up.level - 1)};
      EXPECT_FALSE(render.tiles.contains(up)) << "a tile is never drawn with its ancestor";
    }
  }
}

TEST(LevelOfDetail, EmptyTilesAreRetriedInTheBackgroundAndNeverDrawn) {
  ChunkStore store;
  RenderSet render;
  FakeBuilds builds;
  const LodFrame f = frame_at(0.5, 0.5, 20000);
  drive_lod_step(store, render, f, {}, 0.0f, builds.start(), kUncapped);
  const core::TileKey root{0, 0, 4, 0};
  // The second argument is the time from which the tile may be asked for again, hence the walks at
  // 9.0 and 10.5 on either side of it.
  store.set_empty(root, 10.0f);
  drive_lod_step(store, render, f, {}, 9.0f, builds.start(), kUncapped);
  EXPECT_EQ(builds.count(root), 1u) << "not before its retry time";
  EXPECT_FALSE(render.tiles.contains(root));
  drive_lod_step(store, render, f, {}, 10.5f, builds.start(), kUncapped);
  EXPECT_EQ(builds.count(root), 2u) << "asked again once due";
  // A retry does not turn the tile back to Pending.
  EXPECT_EQ(store.find(root)->state, ChunkState::Empty) << "still empty while the retry runs";
  EXPECT_TRUE(store.walk_view().is_empty(root));
}

TEST(LevelOfDetail, NewBuildsPerFrameAreCapped) {
  ChunkStore store;
  RenderSet render;
  FakeBuilds builds;
  const LodFrame f = frame_at(42.5, 11.8, 20000);
  PlanetConfig config;
  config.min_level = 3;  // every visible tile down to level 3 is wanted at once
  const LodStep a = drive_lod_step(store, render, f, config, 0.0f, builds.start(), {5, 100000});
  EXPECT_EQ(a.started, 5u);
  EXPECT_GT(a.deferred, 0u);
  // Deferred tiles get no entry in the store. That is why the next walk finds them still
  // unrequested and can start five of them.
  EXPECT_EQ(store.size(), 5u);
  const LodStep b = drive_lod_step(store, render, f, config, 0.1f, builds.start(), {5, 100000});
  EXPECT_EQ(b.started, 5u);
  EXPECT_EQ(store.size(), 10u) << "the next frame takes the next ones";
  std::sort(builds.asked.begin(), builds.asked.end(), [](auto& x, auto& y) { return x.level < y.level; });
  EXPECT_EQ(builds.asked.front().level, 0) << "coarse tiles come first";
}

// Every pending build finishes.
void finish_all(ChunkStore& store) {
  // The keys are collected first, so no entry is changed while the store is being iterated.
  std::vector<core::TileKey> pending;
  for (const auto& [key, e] : store.entries()) {
    if (e.state == ChunkState::Pending) pending.push_back(key);
  }
  for (const core::TileKey& k : pending) store.set_ready(k, {});
}

// All three counts are needed: a walk may start nothing because it waits for pending builds, or
// because a cap made it defer them.
bool settled(const LodStep& s) { return s.started == 0 && s.deferred == 0 && s.building == 0; }

// Walks until the walk wants nothing more, every build finishing between two walks.
struct Settled {
  // Includes the last walk, the one that found nothing left to do.
  int walks = 0;
  std::unordered_set<core::TileKey> drawn;
  std::vector<core::TileKey> asked;
};
Settled settle(const LodFrame& f, const BuildLimits& limits) {
  ChunkStore store;
  RenderSet render;
  FakeBuilds builds;
  Settled out;
  // The bound ends the loop for a view that does not settle; walks is then 100.
  while (out.walks < 100) {
    const LodStep step = drive_lod_step(store, render, f, {}, 1.0f, builds.start(), limits);
    ++out.walks;
    if (settled(step)) break;
    finish_all(store);
  }
  out.drawn = render.tiles;
  out.asked = builds.asked;
  return out;
}

TEST(LevelOfDetail, ACloseViewIsAskedForDownToItsDeepestLevelAtOnce) {
  const LodFrame close = frame_at(42.5, 11.8, 300);
  const Settled level_by_level = settle(close, kLevelByLevel);
  const Settled ahead = settle(close, kUncapped);
  EXPECT_GE(level_by_level.walks, 8) << "about one level a walk";
  EXPECT_LE(ahead.walks, 3) << "all levels at once, then the walk draws them";
  EXPECT_EQ(ahead.drawn, level_by_level.drawn) << "the same picture in the end";
  // Compared as sets, since the two ways of building ask for the same tiles in a different order.
  EXPECT_EQ(std::unordered_set<core::TileKey>(ahead.asked.begin(), ahead.asked.end()),
            std::unordered_set<core::TileKey>(level_by_level.asked.begin(), level_by_level.asked.end()))
      << "with the camera still, nothing is built that the walk will not want";
  const auto deepest = [](const std::unordered_set<core::TileKey>& tiles) {
    std::uint8_t d = 0;
    for (const core::TileKey& k : tiles) d = std::max(d, k.level);
    return d;
  };
  EXPECT_GE(deepest(ahead.drawn), 8);

  // The first walk already asks for the deepest level, coarse levels first
  // and, within a level, the nearest tiles first.
  ChunkStore store;
  RenderSet render;
  FakeBuilds builds;
  const LodStep first = drive_lod_step(store, render, close, {}, 1.0f, builds.start(), kUncapped);
  // Must stop the test on failure: back() below needs a span that is not empty.
  ASSERT_GT(first.ahead, 0u);
  // Requests made ahead come after the walk's own, so they are the last first.ahead entries of the
  // list.
  const std::span<const core::TileKey> ahead_asked(builds.asked.end() - static_cast<std::ptrdiff_t>(first.ahead),
                                                    builds.asked.end());
  EXPECT_EQ(ahead_asked.back().level, deepest(ahead.drawn));
  EXPECT_TRUE(std::is_sorted(ahead_asked.begin(), ahead_asked.end(),
                             [](const auto& a, const auto& b) { return a.level < b.level; }));
  const auto distance = [&](const core::TileKey& k) {
    // Measured to the tile's centre on the bare sphere, without terrain height.
    return core::length3(close.camera - *core::tile_center_dir(k) * core::PLANET_RADIUS);
  };
  // The levels are sorted, so each forms one unbroken run, and comparing neighbours is enough to
  // prove the order within it.
  for (std::size_t i = 1; i < ahead_asked.size(); ++i) {
    if (ahead_asked[i].level == ahead_asked[i - 1].level) {
      EXPECT_LE(distance(ahead_asked[i - 1]), distance(ahead_asked[i]));
    }
  }
  EXPECT_TRUE(render.tiles.empty()) << "nothing is drawn before it is built";
}

// Covered: the tile itself or an ancestor is drawn, or each of its children is
// culled or covered from below.
bool covered_below(const core::TileSelection& sel, const std::unordered_set<core::TileKey>& drawn,
                   const core::TileKey& k) {
  if (core::culled(sel, k) || drawn.contains(k)) return true;
  // Below the deepest level there are no tiles that could cover this one, and the recursion ends
  // here.
  if (k.level >= sel.max_level) return false;
  for (const core::TileKey& c : core::tile_children(k)) {
    if (!covered_below(sel, drawn, c)) return false;
  }
  return true;
}
bool covered(const core::TileSelection& sel, const std::unordered_set<core::TileKey>& drawn, core::TileKey k) {
  if (covered_below(sel, drawn, k)) return true;
  // The tile itself was checked above, so only its ancestors remain.
  while (k.level > 0) {
    k = {k.x / 2, k.y / 2, k.face, static_cast<std::uint8_t>(k.level - 1)};
    if (drawn.contains(k)) return true;
  }
  return false;
}

TEST(LevelOfDetail, BuildsAheadNeverTakeATileOffScreenBeforeItsReplacementIsBuilt) {
  ChunkStore store;
  RenderSet render;
  FakeBuilds builds;
  const LodFrame close = frame_at(42.5, 11.8, 300);
  const PlanetConfig config;
  // A fixed seed, so that a failing run can be repeated.
  std::mt19937 rng(7);
  constexpr std::size_t kNew = 24, kInFlight = 40;
  std::unordered_set<core::TileKey> before;
  bool done = false;
  for (int walk = 0; walk < 400 && !done; ++walk) {
    // Counted before the walk, because the walk adds its own pending tiles.
    const std::size_t out_before = static_cast<std::size_t>(std::count_if(
        store.entries().begin(), store.entries().end(), [](const auto& e) { return e.second.state == ChunkState::Pending; }));
    const LodStep step = drive_lod_step(store, render, close, config, 1.0f, builds.start(), {kNew, kInFlight});
    done = settled(step);
    EXPECT_LE(step.started, kNew);
    // With 30 builds out, at most 10 may start; with 40 or more out, none.
    EXPECT_LE(out_before + step.started, std::max(kInFlight, out_before)) << "new builds only below the cap";
    // Rebuilt from the same frame, so that covered() can tell culled tiles, which may vanish, from
    // real holes.
    const core::TileSelection sel = tile_selection(store, nullptr, close, config);
    for (const core::TileKey& k : render.tiles) {
      EXPECT_EQ(store.find(k)->state, ChunkState::Ready) << "only built tiles are drawn";
    }
    // Each tile of the previous picture must still be covered by the new one. The set is empty on
    // the first walk, which has nothing to compare with.
    for (const core::TileKey& k : before) {
      EXPECT_TRUE(covered(sel, render.tiles, k)) << "walk " << walk << ": a hole where " << k.face << "/"
                                                 << int(k.level) << "/" << k.x << "_" << k.y << " was drawn";
    }
    before = render.tiles;
    // A random part of the builds finishes, not in the order they were asked for.
    std::vector<core::TileKey> pending;
    for (const auto& [key, e] : store.entries()) {
      if (e.state == ChunkState::Pending) pending.push_back(key);
    }
    // Sorted before the shuffle, so that the result depends on the seed and not on the order in
    // which the store lists its entries.
    std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
      return std::tie(a.face, a.level, a.x, a.y) < std::tie(b.face, b.level, b.x, b.y);
    });
    std::shuffle(pending.begin(), pending.end(), rng);
    // A third, plus one so that something finishes whenever anything is pending: 9 leaves 4, 2
    // leaves 1, 1 leaves 1. Without the extra one, the last two builds would stay pending for
    // good.
    pending.resize(pending.size() / 3 + (pending.empty() ? 0 : 1));
    for (const core::TileKey& k : pending) store.set_ready(k, {});
  }
  EXPECT_TRUE(done) << "the view settles";
  // Caps and a random finishing order may change the way there, but not the final picture.
  EXPECT_EQ(render.tiles, settle(close, kLevelByLevel).drawn);
}

TEST(LevelOfDetail, SeasonOfTheYear) {
  struct Case {
    double seconds;
    float cosine;
  };
  const double day = 86400.0;
  // A year is 31104000 s, or 360 days, with its peak on day 15; a quarter year later, on day 105,
  // the cosine is 0. Negative times wrap the same way: day -345 is day 15 a year earlier.
  for (const Case& c : {Case{15 * day, 1.0f}, Case{105 * day, 0.0f}, Case{195 * day, -1.0f},
                        Case{15 * day + 31104000.0 * 3, 1.0f}, Case{-345 * day, 1.0f}, Case{-255 * day, 0.0f}}) {
    EXPECT_NEAR(season_cosine(c.seconds), c.cosine, 1e-6) << c.seconds;
  }
}

TEST(PlanetTables, TerrainAndFoliageLevels) {
  struct Terrain {
    std::uint8_t setting;
    double lod;
    std::uint8_t max, min;
  };
  // Setting 9 lies past the table's end and reads as the last row, 4.
  for (const Terrain& t : {Terrain{0, 2.2, 9, 0}, Terrain{1, 2.8, 9, 0}, Terrain{2, 3.4, 10, 0}, Terrain{3, 4.0, 10, 3},
                           Terrain{4, 4.6, 10, 4}, Terrain{9, 4.6, 10, 4}}) {
    const TerrainLevel r = terrain_level(t.setting);
    EXPECT_EQ(r.lod_factor, t.lod);
    EXPECT_EQ(r.max_level, t.max);
    EXPECT_EQ(r.min_level, t.min);
  }
  struct Foliage {
    std::uint8_t setting;
    std::string_view name;
    float range;
    std::uint64_t budget;
    float far;
  };
  // Settings past the last row give "Ultra", name included.
  for (const Foliage& f :
       {Foliage{0, "Potato", 220, 90, 90}, Foliage{2, "Medium", 560, 320, 170}, Foliage{4, "Ultra", 1000, 650, 280},
        Foliage{7, "Ultra", 1000, 650, 280}, Foliage{9, "Ultra", 1000, 650, 280}}) {
    const FoliageLevel r = foliage_level(f.setting);
    EXPECT_EQ(r.name, f.name);
    EXPECT_EQ(r.range, f.range);
    EXPECT_EQ(r.budget, f.budget);
    EXPECT_EQ(r.far_distance, f.far);
  }
}

TEST(PlanetTables, HiddenLayers) {
  struct Case {
    std::string_view hidden;
    bool water, terrain, river, trees;
  };
  // Names are found anywhere in the text, with no separator needed: "waterterrain" hides both, and
  // "rivers" hides the river. Case matters, so "Trees" hides nothing.
  for (const Case& c :
       {Case{"", true, true, true, true}, Case{"trees", true, true, true, false}, Case{"Trees", true, true, true, true},
        Case{"waterterrain", false, false, true, true}, Case{"rivers,terrain", true, false, false, true}}) {
    const LayerToggles t = LayerToggles::from_hidden(c.hidden);
    EXPECT_EQ(t.water, c.water) << c.hidden;
    EXPECT_EQ(t.terrain, c.terrain) << c.hidden;
    EXPECT_EQ(t.river, c.river) << c.hidden;
    EXPECT_EQ(t.trees, c.trees) << c.hidden;
  }
}

}  // namespace
}  // namespace quarn::plugins::planet
