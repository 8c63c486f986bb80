// The navigation debug view's switch, requests and overlay mesh.

#include <gtest/gtest.h>

#include <cmath>

#include "gameplay/path_debug/path_debug_plugin.hpp"
#include "net/bridge.hpp"
#include "shared/console_types.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::game::path_debug {
namespace {

// The argument alone turns the view on, even against a "0" in the environment. Only an exact "0",
// an empty string or an unset variable counts as off, so "00" turns it on.
TEST(PathDebug, StartSwitch) {
  EXPECT_TRUE(path_debug_on_at_start(true, "0"));
  EXPECT_FALSE(path_debug_on_at_start(false, "0"));
  EXPECT_FALSE(path_debug_on_at_start(false, ""));
  EXPECT_FALSE(path_debug_on_at_start(false, std::nullopt));
  EXPECT_TRUE(path_debug_on_at_start(false, "00"));
  EXPECT_TRUE(path_debug_on_at_start(false, "yes"));
}

// One distance for each branch of the clamp: 1.5 × 20 = 30 is raised to 60, 1.5 × 2000 = 3000 is
// cut to 1400, and 1.5 × 100 = 150 passes unchanged. The comparisons are exact, so rearranging the
// arithmetic in request_radius may fail them by a rounding step.
TEST(PathDebug, RequestRadiusFollowsTheDistance) {
  EXPECT_EQ(request_radius(20), 60.0 / 12742.0);
  EXPECT_EQ(request_radius(2000), 1400.0 / 12742.0);
  EXPECT_EQ(request_radius(100), 150.0 / 12742.0);
}

// Builds a square cell beside the +z pole. `size` is an edge length in world units, divided by the
// planet radius 12742 because the corners lie near the unit sphere. They run around the square and
// are not normalised, which is negligible at these sizes.
protocol::NavCell cell(double size, bool walkable) {
  const double a = size / 12742.0;
  protocol::NavCell c;
  c.corners = {protocol::Vec3d(0, 0, 1), protocol::Vec3d(a, 0, 1), protocol::Vec3d(a, a, 1), protocol::Vec3d(0, a, 1)};
  c.walkable = walkable;
  return c;
}

TEST(PathDebug, CellsFromTheServerAreCheckedAndTheMeshBounded) {
  EXPECT_TRUE(cell_is_sound(cell(3, true)));
  auto zero = cell(3, true);
  // One bad corner out of four is enough to reject the whole cell.
  zero.corners[2] = {0, 0, 0};
  EXPECT_FALSE(cell_is_sound(zero));
  auto nan = cell(3, true);
  nan.corners[1].x = NAN;
  EXPECT_FALSE(cell_is_sound(nan));
  // A small cell is one square; a 100-unit one is 14 × 14.
  EXPECT_EQ(build_region_mesh({cell(3, true)}, {}).vertices.size(), 4u);
  // 14 squares along an edge need 15 grid points, so the cell has 225 vertices.
  EXPECT_EQ(build_region_mesh({cell(100, false)}, {}).vertices.size(), 15u * 15u);
  EXPECT_EQ(build_region_mesh({cell(100, false)}, {}).vertices[0].color, glm::vec4(1.0f, 0.18f, 0.15f, 0.62f));
  // Unbounded, 2000 cells of 225 vertices would make 450000, well over the cap of 250000, so the
  // limit really takes effect here.
  const std::vector<protocol::NavCell> many(2000, cell(100, true));
  EXPECT_LE(build_region_mesh(many, {}).vertices.size(), kMaxOverlayVertices);
  EXPECT_TRUE(build_region_mesh({}, {}).vertices.empty());
}

// The view's systems in a headless app holding its plugin alone, with the
// network bridge's far end kept to read the requests, at 0.04 s a frame (so
// that no step lands on the 0.1 s and 0.5 s thresholds).
struct PathDebugApp {
  engine::App app;
  net::NetQueues q = net::make_net_queues();
  // The bridge takes the event receiver and the command sender out of `q`. The command receiver
  // stays behind, and requests() reads from it. A distance of 100 gives a request radius of 150
  // world units.
  explicit PathDebugApp(bool on) {
    app.add_plugins(engine::TimePlugin{});
    app.insert_resource(engine::TimeUpdateStrategy::manual(0.04));
    plugins::camera::OrbitCam cam;
    cam.distance = 100.0;
    app.insert_resource(cam);
    app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
    app.add_plugins(PathDebugPlugin{on});
  }
  engine::World& w() { return app.world(); }
  plugins::camera::OrbitCam& cam() { return w().resource_mut<plugins::camera::OrbitCam>(); }
  NavRegion& region() { return w().resource_mut<NavRegion>(); }
  PathDebug& debug() { return w().resource_mut<PathDebug>(); }
  // Drains the queue, so each call returns just the requests sent since the previous call and
  // discards other commands. A bare call whose result is ignored therefore clears the queue before
  // the next check.
  std::vector<protocol::ClientMsg::RequestNavRegion> requests() {
    std::vector<protocol::ClientMsg::RequestNavRegion> out;
    while (auto c = q.command_rx.try_recv()) {
      if (auto* s = std::get_if<net::NetCommand::Send>(&c->value)) {
        if (auto* r = std::get_if<protocol::ClientMsg::RequestNavRegion>(&s->msg.value)) out.push_back(*r);
      }
    }
    return out;
  }
  void walkable(std::uint8_t grid) {
    w().resource_mut<engine::Messages<WalkableCommand>>().write({grid});
  }
  void reply(std::vector<protocol::NavCell> cells) {
    w().resource_mut<engine::Messages<NavRegionMsg>>().write(NavRegionMsg{std::move(cells)});
  }
};

TEST(PathDebugApp, RequestsFollowTheCameraAndStopWhenFar) {
  PathDebugApp a(true);
  a.app.update();
  auto sent = a.requests();
  ASSERT_EQ(sent.size(), 1u) << "the first frame asks at once";
  const auto& cam = a.cam();
  // The camera's focus as a unit vector: y points to the pole and longitude 0 lies on +z.
  const glm::dvec3 d(std::cos(cam.lat) * std::sin(cam.lon), std::sin(cam.lat), std::cos(cam.lat) * std::cos(cam.lon));
  EXPECT_NEAR(glm::distance(sent[0].center, d), 0.0, 1e-12);
  EXPECT_EQ(sent[0].radius, static_cast<float>(150.0 / 12742.0));
  EXPECT_TRUE(sent[0].fine);

  // A still camera asks again once 0.5 s have passed, not before.
  int frames = 0;
  // The condition itself consumes the request that ends the loop. 0.5 s / 0.04 s is 12.5, so the
  // 13th frame, at 0.52 s, is the first past the threshold. The limit of 20 keeps a missing
  // request from hanging the test.
  while (a.requests().empty() && frames < 20) {
    a.app.update();
    ++frames;
  }
  EXPECT_EQ(frames, 13) << "the first frame 0.5 s after the last request";
  a.requests();

  // A turning camera is followed, at most ten times a second.
  for (int i = 0; i < 9; ++i) {
    // The 0.1 s gap is first exceeded after three frames (0.12 s), so nine moving frames yield
    // three requests.
    a.cam().lon += 0.02;
    a.app.update();
  }
  EXPECT_EQ(a.requests().size(), 3u);

  // At 2600 and beyond: no request, and the region is forgotten.
  a.reply({cell(3, true)});
  a.app.update();
  a.app.update();
  ASSERT_EQ(a.region().cells.size(), 1u);
  a.requests();
  a.cam().distance = 2600.0;
  // With the two reply frames before them, these 12 frames put 0.56 s behind the last request. A
  // camera in reach would have asked again by then, so the silence comes from the distance.
  for (int i = 0; i < 12; ++i) a.app.update();
  EXPECT_TRUE(a.requests().empty());
  EXPECT_TRUE(a.region().cells.empty());
  EXPECT_FALSE(a.region().last_center);
  a.cam().distance = 20.0;
  a.app.update();
  sent = a.requests();
  ASSERT_EQ(sent.size(), 1u) << "back in reach: asked again at once";
  EXPECT_EQ(sent[0].radius, static_cast<float>(60.0 / 12742.0));
}

TEST(PathDebugApp, TheLastReplyOfAFrameIsShownAndOneOverlayServesThemAll) {
  PathDebugApp a(true);
  a.app.update();
  a.reply({cell(3, true), cell(3, false)});
  // The two replies differ in both cell count and walkability, so the checks below show which of
  // them was kept.
  a.reply({cell(100, false)});
  a.app.update();
  a.app.update();
  ASSERT_EQ(a.region().cells.size(), 1u);
  EXPECT_FALSE(a.region().cells[0].walkable);
  EXPECT_FALSE(a.region().dirty) << "rebuilt";
  ASSERT_TRUE(a.region().mesh_entity);
  const engine::Entity overlay = *a.region().mesh_entity;
  EXPECT_FALSE(a.region().edges.empty()) << "outlines of the cell";
  a.reply({cell(3, true)});
  a.app.update();
  a.app.update();
  EXPECT_EQ(a.region().mesh_entity, overlay) << "a new reply rebuilds the same overlay";
  EXPECT_EQ(a.region().edges.size(), 4u) << "a 3-unit cell: one line per edge";
}

TEST(PathDebugApp, WalkableSwitchesTheViewAndTheGridAndOffClearsIt) {
  PathDebugApp a(false);
  a.app.update();
  EXPECT_TRUE(a.requests().empty()) << "off: no request";
  a.walkable(2);
  a.app.update();
  EXPECT_TRUE(a.debug().enabled);
  EXPECT_TRUE(a.debug().fine) << "toggling keeps the grid";
  a.app.update();
  // Covers both frames since the switch: the 0.1 s gap leaves room for just one request in 0.08 s.
  ASSERT_EQ(a.requests().size(), 1u);
  a.reply({cell(3, true)});
  a.app.update();
  a.app.update();
  ASSERT_TRUE(a.region().mesh_entity);

  // Coarse while on: the region is forgotten and the coarse grid asked next.
  a.walkable(0);
  a.app.update();
  a.app.update();
  EXPECT_FALSE(a.debug().fine);
  EXPECT_TRUE(a.region().cells.empty());
  auto sent = a.requests();
  ASSERT_FALSE(sent.empty());
  // The last request is checked, since one for the fine grid could still be queued ahead of it.
  EXPECT_FALSE(sent.back().fine);

  // Off: the overlay goes, the region is forgotten, nothing more is asked.
  a.reply({cell(3, true)});
  a.app.update();
  a.app.update();
  ASSERT_TRUE(a.region().mesh_entity);
  // Saved before switching off, because the region forgets its entity and the test must still
  // check that it was despawned.
  const engine::Entity overlay = *a.region().mesh_entity;
  a.walkable(2);
  a.app.update();
  a.app.update();
  EXPECT_FALSE(a.debug().enabled);
  EXPECT_FALSE(a.w().alive(overlay));
  EXPECT_FALSE(a.region().mesh_entity);
  EXPECT_TRUE(a.region().cells.empty());
  EXPECT_FALSE(a.region().last_center);
  a.requests();
  for (int i = 0; i < 12; ++i) a.app.update();
  EXPECT_TRUE(a.requests().empty());

  // "fine" while off turns it on with the fine grid.
  a.walkable(1);
  a.app.update();
  EXPECT_TRUE(a.debug().enabled);
  EXPECT_TRUE(a.debug().fine);
}

}  // namespace
}  // namespace quarn::game::path_debug
