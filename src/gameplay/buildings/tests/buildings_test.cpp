// The buildings' kind table, surface frame, placement checks, registry,
// placement mode and hover, in headless apps that hold the buildings plugin
// (or the hover systems) alone.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include "gameplay/buildings/build_bars.hpp"
#include "gameplay/buildings/building_hover.hpp"
#include "gameplay/buildings/building_registry.hpp"
#include "gameplay/buildings/buildings_plugin.hpp"
#include "gameplay/buildings/tests/buildings_app.hpp"
#include "gameplay/buildings/ghost.hpp"
#include "gameplay/buildings/placement_checks.hpp"
#include "gameplay/buildings/placement_input.hpp"
#include "gameplay/buildings/surface_frame.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "gameplay/veins/vein_generation.hpp"
#include "gameplay/veins/vein_hover.hpp"
#include "gameplay/veins/vein_patches.hpp"
#include "gameplay/veins/vein_registry.hpp"
#include "log_capture.hpp"
#include "net/bridge.hpp"
#include "shared/app_state.hpp"
#include "shared/session.hpp"
#include "shared/ui_modal.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/state.hpp"
#include "quarn/engine/window.hpp"
#include "quarn/protocol/handshake.hpp"

namespace quarn::game::buildings {
namespace {

// Sea-level radius in world units. Expected positions in this file are built on it, for example
// the camera at z = 13042 in the hover test, which is 300 above the surface.
constexpr double kR = 12742.0;

// The direction `distance` units of arc from `from` toward `toward`.
core::Vec3d along(const core::Vec3d& from, const core::Vec3d& toward, double distance) {
  // Taking away the part of `toward` that lies along `from` leaves the tangent direction of
  // travel. The two must not be parallel, or a zero vector would be normalised into NaN.
  const core::Vec3d t = glm::normalize(toward - glm::dot(toward, from) * from);
  // Arc length over radius gives the angle in radians: 127.42 units would be 0.01.
  const double a = distance / kR;
  return glm::normalize(std::cos(a) * from + std::sin(a) * t);
}

TEST(BuildingKinds, TableRowsFollowTheKinds) {
  const auto& t = building_kind_table();
  // The literal is 0.45 in single precision widened to double, so it matches exactly where a
  // double 0.45 would not.
  EXPECT_EQ(static_cast<double>(t[0].max_slope), 0.44999998807907104);
  EXPECT_EQ(t[2].name, "Town Hall");
  EXPECT_EQ(t[3].name, "Palisade");
  // The index is the kind number, so the rows' order matters. Kind 11 alone ignores water, kinds 0
  // and 1 alone respect trees, and goods are stored in kinds 0 and 2.
  for (std::size_t k = 0; k < t.size(); ++k) {
    EXPECT_EQ(t[k].ignore_water, k == 11) << k;
    EXPECT_EQ(t[k].ignore_trees, k >= 2) << k;
    EXPECT_EQ(t[k].stores_goods, k == 0 || k == 2) << k;
  }
  // A kind number past the table is answered with null rather than with a row, so callers have to
  // test the pointer.
  EXPECT_EQ(building_kind_info(12), nullptr);
}

TEST(SurfaceFrame, AxesAndYawFollowTheConvention) {
  // East is the Y axis crossed with the outward normal, and north is the normal crossed with east:
  // here Y x X = -Z and X x -Z = Y.
  const SurfaceFrame x = surface_frame({1, 0, 0});
  EXPECT_NEAR(glm::distance(x.east, glm::vec3(0, 0, -1)), 0.0f, 1e-6f);
  EXPECT_NEAR(glm::distance(x.north, glm::vec3(0, 1, 0)), 0.0f, 1e-6f);
  // At the pole the normal is the Y axis itself and that cross product vanishes, so a fixed east
  // has to be chosen. This pins the choice.
  const SurfaceFrame pole = surface_frame({0, 1, 0});
  EXPECT_NEAR(glm::distance(pole.east, glm::vec3(0, 0, 1)), 0.0f, 1e-6f);
  // A model with yaw 0 points +Z east; a camera straight above gives yaw 0.
  const core::TerrainHeights none;
  // Empty heights, yaw 0 and half-width 0: there is no lift, turn or roll, which leaves just the
  // frame's own rotation to test.
  const engine::Transform t = surface_transform_with_roll({1, 0, 0}, none, 0.0f, 0.0f);
  EXPECT_NEAR(glm::distance(t.rotation * glm::vec3(0, 0, 1), glm::vec3(0, 0, -1)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::distance(t.rotation * glm::vec3(0, 1, 0), glm::vec3(1, 0, 0)), 0.0f, 1e-5f);
  EXPECT_EQ(t.translation, glm::dvec3(kR, 0, 0));
  // The target lies on the spot's own normal, so it has no tangent part to take an angle from; the
  // result must still be 0 and not NaN.
  EXPECT_EQ(heading_toward_point({1, 0, 0}, {20000.0f, 0, 0}), 0.0f);
  // Facing a point north of the spot: yaw π/2.
  EXPECT_NEAR(heading_toward_point({1, 0, 0}, {12742.0f, 100.0f, 0}), std::numbers::pi / 2, 1e-4);
  // Without heights a rolled model stands upright at sea level.
  const engine::Transform rolled = surface_transform_with_roll({0, 0, 1}, none, 0.3f, 1.175f);
  // Both ends of the model read height 0, so their mean adds nothing to the radius although the
  // half-width is 1.175.
  EXPECT_NEAR(glm::length(rolled.translation), kR, 1e-6);
}

// Each limit is tried from both sides. The far side is off by 1e-6, enough to beat rounding in the
// arc, and the near side by 1e-3.
TEST(PlacementChecks, SpacingLimitsAreStrict) {
  BuildingAssets assets;
  protocol::GroundShape round;
  round.half_x = 1.5;
  assets.footprints[0] = {round};  // warehouse: footprint 1.5
  BuildingRegistry registry;
  const core::Vec3d n = glm::normalize(core::Vec3d(0.2, 0.4, 0.9));
  const double r = kind_footprint(assets, 0);
  // The distances below are built on this radius, so the test stops here if the footprint is not
  // the shape's half-width.
  ASSERT_EQ(r, 1.5);
  protocol::BuildingRecord other;
  other.id = 1;
  other.kind = protocol::BuildingKind::Warehouse;
  SpotInputs in;
  in.assets = &assets;
  in.registry = &registry;
  // Another building exactly at fp + r + 0.3 (plus a hair for the arc's rounding) is allowed.
  other.at = along(n, {1, 0, 0}, 1.5 + r + 0.3 + 1e-6);
  registry.buildings[1] = other;
  // The limit is 1.5 + 1.5 + 0.3 = 3.3 units of arc: a neighbour at 3.300001 is allowed, and the
  // one at 3.299 below is refused.
  EXPECT_FALSE(building_within(in, n, r));
  other.at = along(n, {1, 0, 0}, 1.5 + r + 0.3 - 1e-3);
  registry.buildings[1] = other;
  EXPECT_TRUE(building_within(in, n, r));
  // No atlas is set in the inputs, yet the check can still name the building as the reason.
  EXPECT_EQ(check_spot(in, 0, n), SpotCheck::Building);
  // A vein exactly r + 2 away is allowed, nearer is not.
  veins::VeinRegistry v;
  std::vector<veins::Vein> list(1);
  list[0].id = 7;
  list[0].size = 4;
  // The vein limit is 1.5 + 2 = 3.5, measured to the vein's position. Its size of 4 adds nothing,
  // or this spot at 3.500001 would be refused.
  list[0].position = along(n, {0, 0, 1}, r + 2.0 + 1e-6);
  veins::fill_registry(v, list);
  EXPECT_FALSE(vein_within(v, n, r + 2.0));
  list[0].position = along(n, {0, 0, 1}, r + 2.0 - 1e-3);
  // The check reads the registry and not the list, so the registry is filled again after the vein
  // moves.
  veins::fill_registry(v, list);
  EXPECT_TRUE(vein_within(v, n, r + 2.0));
}

// Footprints enter the spacing sums, where a huge one would block wide areas and a NaN would make
// each comparison false. The first is cut to kMaxFootprint; a NaN or a kind without shapes gives
// 0.
TEST(PlacementChecks, FootprintsFromFilesAreBounded) {
  BuildingAssets assets;
  protocol::GroundShape huge;
  huge.half_x = 1e9;
  assets.footprints[1] = {huge};
  protocol::GroundShape bad;
  bad.half_x = NAN;
  assets.footprints[2] = {bad};
  EXPECT_EQ(kind_footprint(assets, 1), kMaxFootprint);
  EXPECT_EQ(kind_footprint(assets, 2), 0.0);
  EXPECT_EQ(kind_footprint(assets, 9), 0.0);
}

TEST(PlacementChecks, MissingDataMakesTheSpotUnknownNotTheFrameWait) {
  // The directory must not exist: the test needs tiles that are first unknown and then, once
  // loading was tried, known to be absent.
  core::Atlas atlas("/nonexistent-atlas");
  std::vector<core::AtlasTileRequest> wanted;
  SpotInputs in;
  in.atlas = &atlas;
  in.wanted = &wanted;
  const core::Vec3d n = glm::normalize(core::Vec3d(0.3, 0.2, 0.9));
  // The check does not load tiles itself. It puts what it lacks into `wanted` and answers Unknown,
  // leaving the loading and the retry to its caller.
  EXPECT_EQ(check_spot(in, 1, n), SpotCheck::Unknown);
  EXPECT_FALSE(wanted.empty());
  for (const auto& w : wanted) core::atlas_load_tile(atlas, w);
  // The tiles are known absent now; the river index is still loading.
  in.rivers_ready = false;
  // With the tiles settled, the river index is the one thing still open, and it alone keeps the
  // answer at Unknown.
  EXPECT_EQ(check_spot(in, 1, n), SpotCheck::Unknown);
  EXPECT_EQ(check_spot(in, 11, n), SpotCheck::Ok);  // the pier tests no river
}

TEST(BuildBars, AnchorWithoutHeightsIsThreePointSixAboveSeaLevel) {
  const glm::vec3 a = bar_anchor({0, 0, 1}, core::TerrainHeights{});
  // 12742 + 3.6 is 12745.6, but floats of this size lie 1/1024 apart and the nearest one is
  // 12745.599609375.
  EXPECT_EQ(a.z, 12745.599609375f);
}

TEST(BuildingCulling, QualityScalesTheDistances) {
  // Quality 0 scales by 0.35, which has no exact float form, so the products are compared with a
  // tolerance. 1.25 is exact in binary and can be compared with equality.
  EXPECT_FLOAT_EQ(1700.0f * veins::entity_quality(0), 595.0f);
  EXPECT_FLOAT_EQ(2300.0f * veins::entity_quality(0), 805.0f);
  EXPECT_EQ(veins::entity_quality(7), 1.25f);
}

using testing::BuildingsApp;

// The position is stored as given, neither normalised nor checked, so that tests can pass zero or
// NaN vectors. Fields not set here keep their defaults.
protocol::BuildingRecord record(std::uint64_t id, core::Vec3d at, bool complete = true) {
  protocol::BuildingRecord r;
  r.id = id;
  r.at = at;
  r.complete = complete;
  return r;
}

TEST(BuildingRegistryApp, RefusesRecordsThatCannotBeDrawn) {
  // Bad records share a list with good ones: a zero position and a NaN coordinate are refused one
  // by one, and the rest of the list is kept.
  BuildingsApp a;
  a.send({BuildingsMsg::List{{record(1, {0, 0, 0}), record(2, {NAN, 0, 1}), record(3, {0, 1, 0}),
                              record(4, {0, 0, 1})}}});
  a.registry();
  auto bad_yaw = record(5, {1, 0, 0});
  bad_yaw.yaw = INFINITY;
  a.send({BuildingsMsg::List{{bad_yaw}}});
  a.app.update();
  // Neither an infinite yaw nor the two bad positions may leave an entry, which leaves ids 3 and 4
  // from both messages.
  EXPECT_EQ(a.registry().buildings.size(), 2u);
  EXPECT_TRUE(a.registry().buildings.contains(3));
  EXPECT_TRUE(a.registry().buildings.contains(4));
}

// Ever-new ids stop at the registry's bound; known ones still update and a
// removal makes room.
TEST(BuildingRegistryApp, EverNewIdsStopAtTheBound) {
  BuildingsApp a;
  std::vector<protocol::BuildingRecord> rows;
  // 100 rows more than the registry may hold, each with a new id.
  for (std::uint64_t i = 1; i <= kMaxBuildingRecords + 100; ++i) rows.push_back(record(i, {0, 1, 0}));
  a.send({BuildingsMsg::List{std::move(rows)}});
  a.app.update();
  EXPECT_EQ(a.registry().buildings.size(), kMaxBuildingRecords);
  auto moved = record(5, {1, 0, 0});
  // The registry is full here, so this one list tests both paths: id 5 is known and gets its new
  // position, while the other id is new and is refused.
  a.send({BuildingsMsg::List{{moved, record(kMaxBuildingRecords + 50, {0, 1, 0})}}});
  a.app.update();
  EXPECT_EQ(a.registry().buildings.at(5).at, moved.at);
  EXPECT_FALSE(a.registry().buildings.contains(kMaxBuildingRecords + 50));
  // Both messages wait for the same update, so they have to be handled in the order sent: the
  // removal frees the place that the next list fills.
  a.send({BuildingsMsg::Gone{{5}}});
  a.send({BuildingsMsg::List{{record(kMaxBuildingRecords + 50, {0, 1, 0})}}});
  a.app.update();
  EXPECT_TRUE(a.registry().buildings.contains(kMaxBuildingRecords + 50));
}

// Another player's building is logged once, when it first comes into view;
// one's own buildings have their own lines; a server's flood of ever-new
// records is held back to a burst.
TEST(BuildingRegistryApp, OtherPlayersBuildingsAreLoggedOnceAndFloodsHeldBack) {
  // Made before the app, so that it is already listening when the first records arrive.
  server::testing::LogCapture log("buildings");
  BuildingsApp a;
  protocol::PlayerId me{}, other{};
  me[0] = 1;
  other[0] = 2;
  // The session must know the player before the records come in, because a building counts as
  // one's own by comparing its owner with this id.
  a.w().resource_mut<Session>().me = me;
  auto theirs = record(1, {0, 1, 0});
  theirs.owner = other;
  theirs.kind = protocol::BuildingKind::TownHall;
  auto mine = record(2, {0, 1, 0});
  mine.owner = me;
  a.send({BuildingsMsg::List{{theirs, mine}}});
  a.app.update();
  // The same record again: its id is known by now, so it must not produce a second line.
  a.send({BuildingsMsg::List{{theirs}}});
  a.app.update();
  const std::string line = fmt::format("edificio di {} in vista: TownHall 1", protocol::short_identity_hex(other));
  EXPECT_EQ(log.count({line}), 1u);
  EXPECT_EQ(log.count({"in vista: ", " 2"}), 0u);
  std::vector<protocol::BuildingRecord> flood;
  // Ids 10 to 1009 are 1000 new records, which with the two from before make the 1002 expected
  // below.
  for (std::uint64_t i = 10; i < 1010; ++i) {
    flood.push_back(record(i, {0, 1, 0}));
    flood.back().owner = other;
  }
  a.send({BuildingsMsg::List{std::move(flood)}});
  a.app.update();
  EXPECT_EQ(a.registry().buildings.size(), 1002u);
  // The brake is on the log alone, since the registry took in all the records. The count includes
  // the one line already written for building 1.
  EXPECT_LT(log.count({"in vista: "}), 40u);
}

TEST(BuildingRegistryApp, BacklogSpawnsNearBuildingsAndDropsRemovedOnes) {
  BuildingsApp a;
  const core::Vec3d at = glm::normalize(core::Vec3d(0.1, 0.2, 0.97));
  // The camera hangs 100 units above the buildings, near enough for them to be drawn. Its global
  // transform is given by hand so that its world position is right from the first update.
  a.w().spawn(engine::render::Camera3d{}, engine::Transform::from_translation(at * (kR + 100.0)),
              engine::GlobalTransform::from(engine::Transform::from_translation(at * (kR + 100.0))));
  std::vector<protocol::BuildingRecord> rows;
  for (std::uint64_t i = 1; i <= 70; ++i) rows.push_back(record(i, at));
  a.send({BuildingsMsg::List{rows}});
  // Drawing the 70 buildings may be spread over several updates; six are allowed for it.
  for (int i = 0; i < 6; ++i) a.app.update();
  EXPECT_EQ(a.registry().entities.size(), 70u);
  a.send({BuildingsMsg::Gone{{1, 2}}});
  a.app.update();
  EXPECT_EQ(a.registry().entities.size(), 68u);
  std::size_t shown = 0;
  // The registry's map could be right while an entity was left behind, so the world itself is
  // searched for ids 1 and 2.
  for (auto b : a.w().query<Building>()) shown += b.record.id <= 2 ? 1 : 0;
  EXPECT_EQ(shown, 0u);
  a.send({BuildingsMsg::Reset{}});
  a.app.update();
  EXPECT_TRUE(a.registry().entities.empty());
  // A reset has to clear both sides: the map of entities and the entities in the world.
  EXPECT_EQ(a.w().query<Building>().count(), 0u);
}

// A site is updated in place while unfinished; the message that completes it
// drops its entity, and culling draws it afresh (without the construction
// look). A finished building's updates keep its entity.
TEST(BuildingRegistryApp, ACompletedSiteIsDrawnAfreshAndOtherUpdatesInPlace) {
  BuildingsApp a;
  const core::Vec3d at = glm::normalize(core::Vec3d(0.1, 0.2, 0.97));
  a.w().spawn(engine::render::Camera3d{}, engine::Transform::from_translation(at * (kR + 100.0)),
              engine::GlobalTransform::from(engine::Transform::from_translation(at * (kR + 100.0))));
  // Gives no value when the id has no entity and also when the map still points to a dead one, so
  // a stale handle cannot pass for a drawn building.
  auto shown = [&](std::uint64_t id) -> std::optional<engine::Entity> {
    const auto it = a.registry().entities.find(id);
    if (it == a.registry().entities.end() || !a.w().alive(it->second)) return std::nullopt;
    return it->second;
  };
  // Several updates, since culling may need more than one to spawn what is near the camera.
  auto settle = [&] {
    for (int i = 0; i < 6; ++i) a.app.update();
  };
  auto site = record(1, at, false);
  site.owed = {{protocol::Resource::Wood, 30}};
  a.send({BuildingsMsg::List{{site, record(2, at)}}});
  settle();
  const auto first = shown(1);
  const auto finished = shown(2);
  ASSERT_TRUE(first);
  ASSERT_TRUE(finished);

  // One list changes both records without completing anything: less wood is owed on the site, and
  // the finished building's health is altered.
  site.owed = {{protocol::Resource::Wood, 10}};
  auto repaired = record(2, at);
  repaired.health = 77;
  a.send({BuildingsMsg::List{{site, repaired}}});
  a.app.update();
  EXPECT_EQ(shown(1), first) << "an unfinished site is updated in place";
  // The component's own copy of the record is read here, because an update of the registry alone
  // would leave the entity with old data.
  EXPECT_EQ(a.w().get<Building>(*first)->record.owed, site.owed);
  EXPECT_EQ(shown(2), finished);
  EXPECT_EQ(a.w().get<Building>(*finished)->record.health, 77u);

  // The change of `complete` from false to true is what triggers the redraw; building 2 was
  // complete from the start and kept its entity.
  site.complete = true;
  site.owed.clear();
  a.send({BuildingsMsg::List{{site}}});
  a.app.update();
  EXPECT_FALSE(a.w().alive(*first)) << "the site's entity goes with the message that completes it";
  settle();
  // The map has to lead to a new entity, whose record already says complete.
  const auto again = shown(1);
  ASSERT_TRUE(again) << "culling draws it again";
  EXPECT_NE(*again, *first);
  EXPECT_TRUE(a.w().get<Building>(*again)->record.complete);
}

TEST(PlacementModeApp, EndsWithTheGameScreenAndAKindChangeRespawnsTheGhost) {
  BuildingsApp a;
  // Empty assets are enough, because the test looks at the ghost's kind and not at its model.
  a.w().insert_resource(BuildingAssets{});
  placement::PlacementMode mode;
  mode.kind = 0;
  a.w().insert_resource(mode);
  a.app.update();
  // Collects a list and not a single value, so that an old ghost left beside the new one would
  // show as two entries.
  auto ghost_kinds = [&] {
    std::vector<std::uint8_t> kinds;
    for (const auto& g : a.w().query<BuildingGhost>()) kinds.push_back(g.kind);
    return kinds;
  };
  EXPECT_EQ(ghost_kinds(), std::vector<std::uint8_t>{0});
  // Cancelled and asked again for another kind in one frame.
  a.w().resource_mut<placement::PlacementMode>().kind = 1;
  // The mode resource was not removed in between, so its presence tells nothing; the ghost's own
  // kind has to be compared with the mode's.
  a.app.update();
  EXPECT_EQ(ghost_kinds(), std::vector<std::uint8_t>{1});
  EXPECT_EQ(a.w().query<PlacementHudText>().count(), 1u);
  // The change is only requested here and takes effect in the next update, which must then remove
  // the mode, the ghost, the hint text and the count.
  a.w().resource_mut<engine::NextState<AppState>>().set(AppState::MainMenu);
  a.app.update();
  EXPECT_EQ(a.w().get_resource<placement::PlacementMode>(), nullptr);
  EXPECT_TRUE(ghost_kinds().empty());
  EXPECT_EQ(a.w().query<PlacementHudText>().count(), 0u);
  EXPECT_FALSE(a.w().resource<PlacementCount>().own.has_value());
}

// The pointer's ray (straight down from a camera 300 above +Z) meets, from
// the camera on: a mesh of no building or vein, a building's part two levels
// below it, the rock of vein patch 1, the rock of patch 2. Each hover sees its
// own meshes only: nothing else blocks it, and the nearest of its own wins.
TEST(Hover, BuildingsAndVeinsAreFoundAmongTheirOwnMeshesOnly) {
  engine::App app;
  // The transform plugin is needed because the building's mesh has an identity transform and gets
  // its place from its ancestors.
  app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{});
  engine::render::RenderContext ctx;
  // One box under mesh id 0 serves all the meshes below, and the hover systems test the ray
  // against this CPU copy.
  ctx.cpu_meshes[0] = std::make_shared<const engine::render::MeshData>(engine::render::make_box(glm::vec3(2.0f)));
  app.insert_resource(std::move(ctx));
  input::InputState in;
  in.pointer_valid = true;
  // This has to be the window's centre, or the ray would leave the z axis on which the meshes
  // stand.
  in.pointer = {640, 360};
  app.insert_resource(in);
  app.init_resource<BuildingRegistry>().init_resource<HoveredBuilding>();
  app.init_resource<veins::VeinRegistry>().init_resource<veins::HoveredVein>();
  engine::World& w = app.world();
  w.spawn(engine::Window{}, engine::PrimaryWindow{});
  w.spawn(engine::render::Camera3d{}, engine::Transform::from_xyz(0, 0, 13042));
  auto mesh_at = [&](double z) {
    return w.spawn(engine::render::Mesh3d{{0}}, engine::Transform::from_xyz(0, 0, z), engine::Visibility::Inherited);
  };
  // Nearest to the camera, 242 units away, against 252 for the building: a hover that looked at
  // all meshes would stop here.
  mesh_at(12800.0);  // a tree, say
  const engine::Entity building = w.spawn(Building{record(5, {0, 0, 1})}, engine::Transform::from_xyz(0, 0, 12790),
                                          engine::Visibility::Inherited);
  // A level without a mesh, so the building is found only by following the parents from the mesh
  // up through more than one step.
  const engine::Entity part = w.spawn(engine::Transform{}, engine::Visibility::Inherited);
  const engine::Entity model = w.spawn(engine::render::Mesh3d{{0}}, engine::Transform{}, engine::Visibility::Inherited);
  w.set_parent(part, building);
  w.set_parent(model, part);
  w.resource_mut<BuildingRegistry>().buildings[5] = record(5, {0, 0, 1});
  w.resource_mut<BuildingRegistry>().entities[5] = building;
  // Patch 1 has its rock at 12760 and patch 2 at 12750. The camera looks down from 13042, so patch
  // 1 is the nearer; both lie behind the building.
  for (std::uint64_t id : {1, 2}) {
    w.resource_mut<veins::VeinRegistry>().veins[id] = veins::Vein{};
    const engine::Entity patch = w.spawn(veins::VeinPatch{id}, engine::Transform{}, engine::Visibility::Inherited);
    w.set_parent(mesh_at(id == 1 ? 12760.0 : 12750.0), patch);
    w.resource_mut<veins::VeinRegistry>().patches[id] = patch;
  }
  app.add_systems(engine::Update, engine::chain(hover_building, veins::vein_hover));
  app.update();
  // A second update lets the hover systems use world transforms and visibility worked out in the
  // first.
  app.update();
  EXPECT_EQ(w.resource<HoveredBuilding>().id, std::optional<std::uint64_t>(5));
  EXPECT_EQ(w.resource<veins::HoveredVein>().id, std::optional<std::uint64_t>(1));
  // A hidden patch is passed over; without a pointer nothing is hovered.
  w.insert(w.resource<veins::VeinRegistry>().patches.at(1), engine::Visibility::Hidden);
  app.update();
  app.update();
  EXPECT_EQ(w.resource<veins::HoveredVein>().id, std::optional<std::uint64_t>(2));
  // Both ids must be cleared and not keep their last value. One update is enough, as no transform
  // has changed.
  w.resource_mut<input::InputState>().pointer_valid = false;
  app.update();
  EXPECT_FALSE(w.resource<HoveredBuilding>().id);
  EXPECT_FALSE(w.resource<veins::HoveredVein>().id);
}

TEST(PlacementModeApp, HintNamesTheKindKeysAndRefusal) {
  // The refusal is passed on as it came, on a third line after the warning sign.
  EXPECT_EQ(placement_hint(1, "troppo vicino"),
            "Placing: House\nLeft click = place · Q/E = rotate · Esc = cancel\n⚠ troppo vicino");
}

// A click on a valid spot sends one placement with the selected villagers as
// its builders: selected soldiers and unselected villagers stay out.
TEST(PlacementModeApp, AClickSendsTheSelectedVillagersAsBuilders) {
  engine::App app;
  app.add_plugins(engine::MinimalPlugins{});
  net::NetQueues q = net::make_net_queues();
  // The bridge gets the client's ends of the queues, while the test keeps `command_rx` to read
  // what the system sends.
  app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
  placement::PlacementMode mode;
  mode.kind = 1;
  // Set by hand, since the app runs `place_on_click` alone and nothing here checks the spot.
  mode.valid = true;
  mode.at = core::Vec3d(0, 0, 1);
  mode.yaw = 0.5f;
  app.insert_resource(mode);
  app.init_resource<input::InputState>();
  app.add_systems(engine::Update, place_on_click);
  auto unit = [&](std::uint64_t id, protocol::UnitKind kind, bool selected) {
    protocol::UnitRecord r;
    r.id = id;
    r.kind = kind;
    const engine::Entity e = app.world().spawn(plugins::units::Unit{r, nullptr, std::nullopt, true});
    if (selected) app.world().insert(e, game::units::Selected{});
  };
  unit(3, protocol::UnitKind::Villager, true);
  unit(4, protocol::UnitKind::Soldier, true);
  unit(5, protocol::UnitKind::Villager, false);
  unit(6, protocol::UnitKind::Villager, true);
  auto frame = [&](bool pressed, bool released) {
    // The state is reset each frame, so a press or release edge lasts for one update. The pointer
    // stays at the same place throughout.
    auto& in = app.world().resource_mut<input::InputState>();
    in = {};
    in.pointer_valid = true;
    in.pointer = glm::vec2(200, 100);
    if (pressed) {
      in.just_pressed.insert(input::InputAction::Select);
      in.down.insert(input::InputAction::Select);
    }
    if (released) in.just_released.insert(input::InputAction::Select);
    app.update();
  };
  frame(true, false);
  frame(false, true);
  std::vector<protocol::ClientMsg::PlaceBuilding> sent;
  // Empties the queue and keeps only placements; other commands are passed over.
  while (auto c = q.command_rx.try_recv()) {
    if (auto* s = std::get_if<net::NetCommand::Send>(&c->value)) {
      if (auto* p = std::get_if<protocol::ClientMsg::PlaceBuilding>(&s->msg.value)) sent.push_back(*p);
    }
  }
  // One message over both frames: the press and the release must not each send one.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, protocol::BuildingKind::House);
  EXPECT_EQ(sent[0].at, core::Vec3d(0, 0, 1));
  EXPECT_EQ(sent[0].yaw, 0.5f);
  EXPECT_TRUE(sent[0].points.empty());
  std::vector<std::uint64_t> builders = sent[0].units;
  // The order in which the units are visited is no part of the contract, so the ids are sorted
  // before they are compared.
  std::sort(builders.begin(), builders.end());
  EXPECT_EQ(builders, (std::vector<std::uint64_t>{3, 6}));
}

// A site's owner hears of it at each new quarter and once when it is done,
// not at every delivery, and nothing of a building seen the first time.
TEST(BuildingRegistry, ConstructionNewsAtEachQuarterAndOnCompletion) {
  using protocol::Resource;
  // The House costs 40 wood and 10 stone (50 in all).
  auto site = [](std::uint32_t wood, std::uint32_t stone, bool complete = false) {
    protocol::BuildingRecord r;
    r.id = 9;
    r.kind = protocol::BuildingKind::House;
    r.complete = complete;
    // A resource that is fully delivered gets no entry, so a finished site owes an empty list.
    if (wood != 0) r.owed.push_back({Resource::Wood, wood});
    if (stone != 0) r.owed.push_back({Resource::Stone, stone});
    return r;
  };
  struct Case {
    std::optional<protocol::BuildingRecord> before;
    protocol::BuildingRecord now;
    std::optional<std::string> news;
  };
  // The share is what has been delivered out of 50, and only a newly reached quarter counts. Owing
  // 30 + 7 means 13 delivered, 26%, so 25% is reported; 25 + 5 is 40%, still the same quarter.
  // From 20% to 70% only the 50% line appears, and completion replaces any quarter.
  const Case cases[] = {
      {std::nullopt, site(40, 10), std::nullopt},
      {std::nullopt, site(0, 0, true), std::nullopt},
      {site(40, 10), site(35, 10), std::nullopt},
      {site(40, 10), site(30, 7), "cantiere House 9: costruzione al 25%"},
      {site(30, 7), site(25, 5), std::nullopt},
      {site(30, 10), site(10, 5), "cantiere House 9: costruzione al 50%"},
      {site(10, 5), site(0, 10), "cantiere House 9: costruzione al 75%"},
      {site(0, 10), site(0, 0, true), "edificio proprio completato: House 9"},
      {site(40, 10), site(0, 0, true), "edificio proprio completato: House 9"},
      {site(0, 0, true), site(0, 0, true), std::nullopt},
  };
  for (const Case& c : cases) {
    // An empty `before` becomes a null pointer, which stands for a building not seen until now.
    EXPECT_EQ(construction_news(c.before ? &*c.before : nullptr, c.now), c.news)
        << (c.news ? *c.news : std::string("(none)"));
  }
}

// A store's owner hears of the first load of each kind of goods only.
TEST(BuildingRegistry, StockNewsForGoodsHeldNoneOfBefore) {
  using protocol::Resource;
  auto hall = [](protocol::Stock contents) {
    protocol::BuildingRecord r;
    r.id = 4;
    r.kind = protocol::BuildingKind::TownHall;
    r.complete = true;
    r.contents = std::move(contents);
    return r;
  };
  const auto empty = hall({});
  const auto wood = hall({{Resource::Wood, 20}});
  // With no earlier record nothing can be called new, so goods already in a store at first sight
  // are not announced.
  EXPECT_EQ(stock_news(nullptr, wood), std::nullopt);
  EXPECT_EQ(stock_news(&empty, wood), "TownHall 4: primo deposito di 20 Wood");
  EXPECT_EQ(stock_news(&wood, hall({{Resource::Wood, 40}})), std::nullopt);
  // The wood was held before and is left out, whatever its amount; the new goods share one line in
  // the order of the contents.
  EXPECT_EQ(stock_news(&wood, hall({{Resource::Wood, 20}, {Resource::Stone, 10}, {Resource::Apples, 3}})),
            "TownHall 4: primo deposito di 10 Stone, 3 Apples");
  // An entry with amount 0 counts as not held, so neither good is news.
  EXPECT_EQ(stock_news(&wood, hall({{Resource::Wood, 0}, {Resource::Stone, 0}})), std::nullopt);
  // Emptying a store is silent. Since only the two records are compared, a later load of wood
  // would be announced again.
  EXPECT_EQ(stock_news(&wood, empty), std::nullopt);
}

}  // namespace
}  // namespace quarn::game::buildings
