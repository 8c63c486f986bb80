// Ring ribbons, the session's rings and their rebuilds, and the wall preview's colour.

#include <gtest/gtest.h>

#include <cmath>

#include "gameplay/borders/borders.hpp"
#include "gameplay/borders/borders_plugin.hpp"
#include "gameplay/borders/ring_ribbon.hpp"
#include "gameplay/borders/wall_preview.hpp"
#include "shared/app_state.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/state.hpp"

namespace quarn::plugins::borders {
namespace {

// Covers both limits and the range between: 4 gives 31.4 and is raised to 64, 140 gives 1099.6 and
// rounds up to 1100, 600 gives 4712.4 and is cut to 4096. NaN and negative radii fall to the lower
// limit.
TEST(RingRibbon, SegmentsFollowTheCircumference) {
  struct Case {
    double radius;
    std::uint32_t segments;
  };
  for (const Case c : {Case{4, 64}, Case{40, 315}, Case{140, 1100}, Case{600, 4096}, Case{NAN, 64}, Case{-3, 64}}) {
    EXPECT_EQ(ring_segments(c.radius), c.segments) << c.radius;
  }
  const auto mesh = build_ring_ribbon({0, 0, 1}, core::TerrainHeights{}, false, 40.0, 1.5f, 0.0f);
  // 315 segments need 316 vertex pairs because the closing pair repeats the first; the indices
  // count segments, six for each.
  EXPECT_EQ(mesh.vertices.size(), 2u * 316u);
  EXPECT_EQ(mesh.indices.size(), 6u * 315u);
  // With no terrain tiles each vertex sits 0.5 over the planet radius of 12742.
  for (const auto& v : mesh.vertices) EXPECT_NEAR(glm::length(v.position), 12742.5f, 0.01f);
  // Gates open four gaps.
  const auto gated = build_ring_ribbon({0, 0, 1}, core::TerrainHeights{}, true, 40.0, 1.5f, 0.0f);
  EXPECT_LT(gated.indices.size(), mesh.indices.size());
  // At least one segment of six indices must be missing per gate.
  EXPECT_GE(mesh.indices.size() - gated.indices.size(), 4u * 6u);
  // A centre that is not a direction gives nothing.
  EXPECT_TRUE(build_ring_ribbon({0, 0, 0}, core::TerrainHeights{}, false, 40.0, 1.5f, 0.0f).vertices.empty());
}

// The walls need 40 units on every side, so a territory of radius 100 allows the centre to move 60
// from its middle; 59.9 and 60.1 probe that edge. A radius of 40 leaves no room at all, so even an
// offset of 0.01 fails.
TEST(WallPreview, GreenOnlyWhileTheWallsStayInside) {
  const std::optional<game::TerritoryCircle> t = game::TerritoryCircle{{0, 0, 1}, 100.0};
  auto at = [](double d) {
    // Turns a ground distance into the angle at the planet's centre, the inverse of the arc length
    // walls_inside computes.
    const double a = d / 12742.0;
    return protocol::Vec3d(std::sin(a), 0, std::cos(a));
  };
  EXPECT_TRUE(walls_inside(t, at(59.9)));
  EXPECT_FALSE(walls_inside(t, at(60.1)));
  EXPECT_FALSE(walls_inside(std::nullopt, at(0)));
  EXPECT_FALSE(walls_inside(game::TerritoryCircle{{0, 0, 1}, 40.0}, at(0.01)));
}

// Territories spaced 0.05 radians apart. The index is spread over two owner bytes so that ids stay
// distinct beyond 255 and no entry of the map overwrites another. The centres are deliberately
// usable without being unit vectors.
game::Session session_with_territories(std::size_t n) {
  game::Session s;
  for (std::size_t i = 0; i < n; ++i) {
    protocol::TerritoryView t;
    t.owner[0] = static_cast<std::uint8_t>(i);
    t.owner[1] = static_cast<std::uint8_t>(i >> 8);
    const double a = static_cast<double>(i) * 0.05;
    t.center = {std::sin(a), 0.1, std::cos(a)};
    t.radius = 140.0;
    t.hue = static_cast<std::uint8_t>(i);
    s.territories[t.owner] = t;
  }
  return s;
}

// The player's territory is present twice in the session, in the map and as its own circle, yet
// must give one ring. Then a NaN centre and a NaN radius are added and the count has to stay at
// two.
TEST(SessionRings, OwnTerritoryOnceAndBadRingsLeftOut) {
  game::Session s = session_with_territories(2);
  s.me = s.territories.begin()->first;
  s.territory = game::TerritoryCircle{s.territories.begin()->second.center, 140.0};
  auto rings = session_rings(s);
  EXPECT_EQ(rings.size(), 2u);  // the own territory is already listed by the server
  protocol::TerritoryView bad;
  bad.owner[0] = 77;
  bad.center = {NAN, 0, 1};
  bad.radius = 100.0;
  s.territories[bad.owner] = bad;
  protocol::TerritoryView nan_radius;
  nan_radius.owner[0] = 78;
  nan_radius.center = {0, 1, 0};
  nan_radius.radius = NAN;
  s.territories[nan_radius.owner] = nan_radius;
  EXPECT_EQ(session_rings(s).size(), 2u);
  protocol::SettlementView::Foreign f{5, bad.owner, {1, 0, 0}, 40.0f, 140.0f};
  s.foreign_settlements[5] = f;
  rings = session_rings(s);
  // One foreign settlement adds three rings after the two territories, so index 2 is its first. It
  // is listed although its owner's territory was left out, since its own centre is finite.
  EXPECT_EQ(rings.size(), 5u);
  EXPECT_EQ(rings[2].radius, 4.0);
  EXPECT_EQ(rings[2].width, 6.4f);
  // The signature follows exactly what is drawn.
  EXPECT_EQ(rings_signature(rings), rings_signature(session_rings(s)));
  // One unit more on a single radius has to change the signature, or the ring on the ground would
  // keep its old size.
  s.foreign_settlements[5].outer_radius = 141.0f;
  EXPECT_NE(rings_signature(rings), rings_signature(session_rings(s)));
}

// Headless app with a fixed step of 0.1 s and no render plugin, so the tests judge the rings by
// their entities and not by meshes.
struct BordersApp {
  engine::App app;
  BordersApp() {
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{});
    app.insert_resource(engine::TimeUpdateStrategy::manual(0.1));
    app.init_state(game::AppState::InGame);
    app.init_resource<game::Session>();
    app.add_plugins(BordersPlugin{});
  }
  // The wall preview carries a different marker and is not counted, even during capital placement.
  std::size_t ribbons() { return app.world().query<engine::Entity, engine::With<BorderRibbon>>().count(); }
  void run(double seconds) {
    // Summing 0.1 eight times stays just under 0.8, so run(0.8) makes nine updates; allow for this
    // when a test depends on an exact number of frames.
    for (double t = 0; t < seconds; t += 0.1) app.update();
  }
};

TEST(BordersApp, RebuildOnlyOnChangeAndBoundedPerFrame) {
  BordersApp a;
  a.app.world().resource_mut<game::Session>() = session_with_territories(40);
  a.run(0.8);
  // 40 rings of 1100 segments: 2202 vertices each, all within one frame's budget.
  EXPECT_EQ(a.ribbons(), 40u);
  std::vector<engine::Entity> before;
  for (engine::Entity e : a.app.world().query<engine::Entity, engine::With<BorderRibbon>>()) before.push_back(e);
  // An unrelated change of the session: nothing is rebuilt.
  a.app.world().resource_mut<game::Session>().role = 2;
  // Long enough for two more checks at the 0.75 s interval, so equal entities show that an
  // unchanged signature prevents the rebuild.
  a.run(1.6);
  std::vector<engine::Entity> after;
  for (engine::Entity e : a.app.world().query<engine::Entity, engine::With<BorderRibbon>>()) after.push_back(e);
  EXPECT_EQ(before, after);
  // Fewer territories: the rings drawn before are reused, the rest freed.
  a.app.world().resource_mut<game::Session>() = session_with_territories(3);
  a.run(0.8);
  EXPECT_EQ(a.ribbons(), 3u);
  // Leaving the game removes them; coming back draws them again.
  a.app.world().resource_mut<engine::NextState<game::AppState>>().set(game::AppState::MainMenu);
  // A single update must both apply the state change and run the removal.
  a.app.update();
  EXPECT_EQ(a.ribbons(), 0u);
  a.app.world().resource_mut<engine::NextState<game::AppState>>().set(game::AppState::TownHallPlacement);
  // Shorter than the 0.75 s interval: the rings must return without waiting for a full one after
  // the state is entered again.
  a.run(0.3);
  EXPECT_EQ(a.ribbons(), 3u);
}

// 200 rings of 2202 vertices make 440400, over twice the frame budget of 200000. At most 90 rings
// fit in one frame, so at least three frames are needed and the first count falls between none and
// all.
TEST(BordersApp, ManyRingsAreBuiltOverSeveralFrames) {
  BordersApp a;
  a.app.world().resource_mut<game::Session>() = session_with_territories(200);
  a.run(0.8);
  const std::size_t first = a.ribbons();
  EXPECT_LT(first, 200u);
  EXPECT_GT(first, 0u);
  a.run(0.5);
  EXPECT_EQ(a.ribbons(), 200u);
}

}  // namespace
}  // namespace quarn::plugins::borders
