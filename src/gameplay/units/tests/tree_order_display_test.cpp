// A wood-cutting order over the trees as the game has them: the models the
// model generator writes, uploaded by the trees feature on lavapipe, one tree
// spawned the way the forest layers spawn it, and a right click through
// order_move's ray cast. Round and conifer trees, hit in the crown from above
// and in the trunk from the side; and their impostor cards, which the forest
// shows for trees beyond the card distance, hit from afar as a camera over
// the land sees them.

#include <gtest/gtest.h>

#include <cstdlib>

#include <glm/gtc/quaternion.hpp>

#include "gameplay/units/unit_orders.hpp"
#include "net/bridge.hpp"
#include "test_dir.hpp"
#include "world/planet/planet_sources.hpp"
#include "world/trees/trees_plugin.hpp"
#include "world/trees/trees_types.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/modelgen/models.hpp"

namespace quarn::plugins::units {
namespace {

using input::InputAction;

constexpr double kGround = 12742.0;

struct TreeOrderApp {
  core::TestDir dir;
  engine::App app;
  net::NetQueues q = net::make_net_queues();

  bool start() {
    if (!modelgen::write_models(dir.path() / "assets")) return false;
    engine::DefaultPlugins d = engine::DefaultPlugins::headless();
    d.asset.folder = (dir.path() / "assets").string();
    d.window.primary_window->resolution.physical_width = 320;
    d.window.primary_window->resolution.physical_height = 180;
    app.add_plugins(d);
    app.add_plugins(engine::render::RenderPlugin{});
    app.insert_resource(engine::TimeUpdateStrategy::manual(1.0 / 30.0));
    planet::PlanetSources sources;
    sources.felled_trees = std::make_shared<planet::FelledTrees>();
    app.insert_resource(std::move(sources));
    app.add_plugins(trees::TreesPlugin{});
    app.add_message<ambient_audio::PlayVoiceSfx>();
    app.init_resource<RightClick>().init_resource<input::InputState>().init_resource<core::TerrainHeights>();
    app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
    app.add_systems(engine::Update, order_move);
    protocol::UnitRecord rec;
    rec.id = 9;
    rec.kind = protocol::UnitKind::Villager;
    rec.route.points = {{1, 0, 0}};
    app.world().spawn(Unit{rec, std::make_shared<const UnitRoute>(prepare_route(rec.route)), std::nullopt, true},
                      game::units::Selected{});
    app.update();  // start-up: the models load and their meshes are uploaded
    return true;
  }
  const trees::TreeModelMeshes& meshes() { return app.world().resource<trees::TreeModelMeshes>(); }
  const tree_models::TreeModelStore& store() { return *app.world().resource<trees::TreeModels>().store; }

  // Standing at the north pole's tangent plane would do as well; here the
  // tree stands on +Z with its up along +Z, as the forest layers turn it.
  engine::Entity spawn_tree(std::uint64_t id, std::uint16_t model, bool card) {
    engine::Transform tf;
    tf.translation = glm::dvec3(0.0, 0.0, kGround);
    tf.rotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(1, 0, 0));  // local up → +Z
    const trees::Tree tree{id, {model, model}, false, false, card};
    engine::World& w = app.world();
    const engine::Entity e = w.spawn(tf, engine::Visibility::Inherited, tree, engine::render::NotShadowCaster{});
    w.insert(e, engine::render::Mesh3d{meshes().shown(model, card)});
    if (const auto* material = w.get_resource<trees::TreeMaterialHandle>()) {
      w.insert(e, engine::render::MeshMaterial3d{material->material});
    }
    return e;
  }
  void camera(const engine::Transform& at) {
    engine::World& w = app.world();
    std::vector<engine::Entity> old;
    for (auto [e, cam] : w.query<engine::Entity, engine::render::Camera3d>()) old.push_back(e);
    for (engine::Entity e : old) w.despawn(e);
    w.spawn(engine::render::Camera3d{}, at);
  }
  void frame(bool pressed, bool released) {
    auto& in = app.world().resource_mut<input::InputState>();
    in = {};
    in.pointer_valid = true;
    in.pointer = glm::vec2(160, 90);  // the window's centre: straight along the camera's view
    if (pressed) {
      in.just_pressed.insert(InputAction::Command);
      in.active.insert(InputAction::Command);
    }
    if (released) in.just_released.insert(InputAction::Command);
    app.update();
  }
  std::vector<protocol::ClientMsg> sent() {
    std::vector<protocol::ClientMsg> out;
    while (auto c = q.command_rx.try_recv()) {
      if (auto* s = std::get_if<net::NetCommand::Send>(&c->value)) out.push_back(s->msg);
    }
    return out;
  }
};

TEST(DisplayTreeOrder, ARightClickOnARealTreeMeshOrdersItFelled) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TreeOrderApp a;
  ASSERT_TRUE(a.start()) << "models not written";
  ASSERT_FALSE(a.store().broadleaf.empty());
  ASSERT_FALSE(a.store().slender.empty());
  enum class View { Above, Side, Afar };  // the crown from above, the trunk from the side, the middle from afar
  struct Case {
    const char* what;
    std::uint16_t model;
    bool card;
    View view;
  };
  const Case cases[] = {
      {"round, crown", a.store().broadleaf.front(), false, View::Above},
      {"round, trunk", a.store().broadleaf.front(), false, View::Side},
      {"conifer, crown", a.store().slender.front(), false, View::Above},
      {"conifer, trunk", a.store().slender.front(), false, View::Side},
      {"round card, from afar", a.store().broadleaf.front(), true, View::Afar},
      {"conifer card, from afar", a.store().slender.front(), true, View::Afar},
      {"round card, trunk", a.store().broadleaf.front(), true, View::Side},
  };
  std::uint64_t id = 500;
  for (const Case& c : cases) {
    ++id;
    const tree_models::TreeModel& m = a.store().models[c.model];
    ASSERT_TRUE(a.meshes().shown(c.model, c.card).valid()) << c.what;
    const engine::Entity tree = a.spawn_tree(id, c.model, c.card);
    // Local model height y stands at kGround + y along +Z.
    const double trunk = kGround + m.min.y + 0.15 * (m.max.y - m.min.y);
    const double middle = kGround + 0.5 * (m.min.y + m.max.y);
    switch (c.view) {
      case View::Above:
        a.camera(engine::Transform::from_xyz(0, 0, kGround + 60).looking_at({0, 0, kGround}, {0, 1, 0}));
        break;
      case View::Side: a.camera(engine::Transform::from_xyz(40, 0, trunk).looking_at({0, 0, trunk}, {0, 0, 1})); break;
      case View::Afar:
        // 250 units off and 120 up, beyond every card distance, looking down
        // on the tree at about 25 degrees, as the camera over a town sees the far forest.
        a.camera(engine::Transform::from_xyz(180, 170, middle + 120).looking_at({0, 0, middle}, {0, 0, 1}));
        break;
    }
    a.frame(true, false);
    a.frame(false, true);
    const auto sent = a.sent();
    ASSERT_EQ(sent.size(), 1u) << c.what;
    const auto* order = std::get_if<protocol::ClientMsg::OrderUnits>(&sent[0].value);
    ASSERT_NE(order, nullptr) << c.what << ": not a wood-cutting order (a move?)";
    EXPECT_EQ(order->order, (protocol::UnitOrder{protocol::UnitOrder::Chop{id}})) << c.what;
    EXPECT_EQ(order->units, std::vector<std::uint64_t>{9}) << c.what;
    a.app.world().despawn(tree);
  }
  EXPECT_EQ(a.app.world().resource_mut<engine::render::RenderContext>().renderer->validation_errors(), 0u);
}

}  // namespace
}  // namespace quarn::plugins::units
