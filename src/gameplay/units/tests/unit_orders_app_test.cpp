/*
 * Runs order_move in an app without a renderer and reads the messages it sends for one selected
 * unit. Tests write the input state directly, frame by frame: a press arms the click, held frames
 * carry the drag, and the release sends an order or nothing. What lies under the pointer comes
 * from the hover resources or from a ray cast against tree meshes. The messages leave through the
 * bridge's command queue, whose receiving end stays with the fixture.
 */
#include <gtest/gtest.h>

#include "gameplay/units/unit_orders.hpp"
#include "net/bridge.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/protocol/balance/lookups.hpp"

namespace quarn::plugins::units {
namespace {

using input::InputAction;

// The camera 300 units above the sea-level sphere at +Z, looking down.
struct OrderApp {
  engine::App app;
  // After the constructor the bridge owns event_rx and command_tx; the fixture keeps the opposite
  // ends and reads commands from command_rx.
  net::NetQueues q = net::make_net_queues();
  explicit OrderApp(protocol::UnitKind kind = protocol::UnitKind::Soldier) {
    app.add_plugins(engine::MinimalPlugins{});
    app.add_message<ambient_audio::PlayVoiceSfx>();
    app.init_resource<RightClick>().init_resource<input::InputState>().init_resource<core::TerrainHeights>();
    app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
    engine::World& w = app.world();
    w.spawn(engine::Window{}, engine::PrimaryWindow{});
    // 12742 + 300 = 13042. The world transform is set directly, so the pointer's ray does not
    // depend on transforms being propagated first.
    w.spawn(engine::render::Camera3d{}, engine::GlobalTransform::from(engine::Transform::from_xyz(0, 0, 13042)));
    protocol::UnitRecord rec;
    rec.id = 9;
    rec.kind = kind;
    rec.route.points = {{0, 0, 1}};
    // The single selected unit, id 9; its kind decides whether orders other than a move are open
    // to it.
    w.spawn(Unit{rec, std::make_shared<const UnitRoute>(prepare_route(rec.route)), std::nullopt, true},
            game::units::Selected{});
    app.add_systems(engine::Update, order_move);
  }
  // Replaces the whole input state before updating, so nothing from an earlier frame stays
  // pressed. The press and release flags mark one frame each, while held stands for the button
  // being down.
  void frame(glm::vec2 pointer, bool pressed, bool held, bool released) {
    auto& in = app.world().resource_mut<input::InputState>();
    in = {};
    in.pointer_valid = true;
    in.pointer = pointer;
    if (pressed) in.just_pressed.insert(InputAction::Command);
    if (held) in.active.insert(InputAction::Command);
    if (released) in.just_released.insert(InputAction::Command);
    app.update();
  }
  // Empties the queue: each call returns what was sent since the last one, and commands other than
  // Send are dropped.
  std::vector<protocol::ClientMsg> messages() {
    std::vector<protocol::ClientMsg> out;
    while (auto c = q.command_rx.try_recv()) {
      if (auto* s = std::get_if<net::NetCommand::Send>(&c->value)) out.push_back(s->msg);
    }
    return out;
  }
  // Counts the moves and discards other messages, since messages() has already taken them off the
  // queue.
  std::size_t sent() {
    std::size_t n = 0;
    for (const protocol::ClientMsg& m : messages()) n += std::holds_alternative<protocol::ClientMsg::MoveUnits>(m.value);
    return n;
  }
  // A click at the window centre sends one message for unit 9: the order
  // `want`, or a move without one.
  void expect_click_sends(const std::optional<protocol::UnitOrder>& want, const char* what) {
    // The centre of the 1280 by 720 window, where the pointer's ray runs straight down the
    // camera's view to the ground at +Z.
    const glm::vec2 centre(640, 360);
    frame(centre, true, true, false);
    frame(centre, false, false, true);
    const auto sent = messages();
    // Exactly one message guards the access to sent[0], and also shows that an order does not go
    // out together with a move.
    ASSERT_EQ(sent.size(), 1u) << what;
    if (want) {
      const auto* order = std::get_if<protocol::ClientMsg::OrderUnits>(&sent[0].value);
      ASSERT_NE(order, nullptr) << what;
      EXPECT_EQ(order->order, *want) << what;
      EXPECT_EQ(order->units, std::vector<std::uint64_t>{9}) << what;
    } else {
      EXPECT_TRUE(std::holds_alternative<protocol::ClientMsg::MoveUnits>(sent[0].value)) << what;
    }
  }
  // A press at the window centre, a drag of `travel` pixels in two held steps, a release.
  std::size_t click(float travel) {
    const glm::vec2 c(640, 360);
    frame(c, true, true, false);
    // The drag is spread over held frames, so the distance has to be measured from the press and
    // not from the previous frame: 5.9 pixels come as two steps of 2.95.
    frame(c + glm::vec2(travel / 2, 0), false, true, false);
    frame(c + glm::vec2(travel, 0), false, true, false);
    frame(c + glm::vec2(travel, 0), false, false, true);
    return sent();
  }
};

TEST(UnitOrdersApp, ShortDragsOrderLongerOnesDoNot) {
  OrderApp a;

  EXPECT_EQ(a.click(5.9f), 1u);
  // The limit itself no longer orders: 6.0 is a drag, 5.9 is still a click.
  EXPECT_EQ(a.click(6.0f), 0u);
  // A click right after the refused drag shows that the release cleared the earlier press.
  EXPECT_EQ(a.click(0.0f), 1u);
  // A press over the interface arms nothing.
  a.app.insert_resource(hud::PointerOverUi{true});
  EXPECT_EQ(a.click(0.0f), 0u);
}

// What the hover features report decides the order a villager's click sends;
// soldiers walk whatever is hovered.
TEST(UnitOrdersApp, HoveredBuildingsAndVeinsGiveTheirOrders) {
  const protocol::PlayerId me{1};
  const protocol::PlayerId other{2};
  struct Case {
    const char* what;
    protocol::UnitKind kind;
    std::optional<protocol::PlayerId> owner;  // the hovered building's, none: no building
    bool complete;
    std::optional<std::uint64_t> vein;
    std::optional<protocol::UnitOrder> want;  // none: a move
  };
  // Precedence as seen through the app: an own unfinished site beats a vein, a finished house
  // offers no work and lets the vein through, and another player's site counts as plain ground.
  const Case cases[] = {
      {"own site", protocol::UnitKind::Villager, me, false, std::nullopt, protocol::UnitOrder{protocol::UnitOrder::Build{40}}},
      {"own site over a vein", protocol::UnitKind::Villager, me, false, 7, protocol::UnitOrder{protocol::UnitOrder::Build{40}}},
      {"own house", protocol::UnitKind::Villager, me, true, std::nullopt, std::nullopt},
      {"own house over a vein", protocol::UnitKind::Villager, me, true, 7, protocol::UnitOrder{protocol::UnitOrder::Mine{7}}},
      {"another's site", protocol::UnitKind::Villager, other, false, std::nullopt, std::nullopt},
      {"vein", protocol::UnitKind::Villager, std::nullopt, false, 7, protocol::UnitOrder{protocol::UnitOrder::Mine{7}}},
      {"soldier on own site", protocol::UnitKind::Soldier, me, false, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh app for each case, so no armed click, resource or queued message carries over.
    OrderApp a(c.kind);
    game::buildings::BuildingRegistry registry;
    protocol::BuildingRecord house;
    house.id = 40;
    house.kind = protocol::BuildingKind::House;
    // With no owner in the case the house still exists in the registry, but it is not hovered and
    // so must not affect the order.
    house.owner = c.owner.value_or(other);
    house.complete = c.complete;
    registry.buildings.emplace(house.id, house);
    a.app.insert_resource(std::move(registry));
    a.app.insert_resource(game::Session{.me = me});
    a.app.insert_resource(game::buildings::HoveredBuilding{c.owner ? std::optional<std::uint64_t>(40) : std::nullopt});
    a.app.insert_resource(game::veins::HoveredVein{c.vein});
    a.expect_click_sends(c.want, c.what);
  }
}

// Trees are found by a ray cast against tree meshes: the nearest visible one
// under the pointer is felled by villagers, a hovered vein still wins, and
// soldiers walk there.
TEST(UnitOrdersApp, ATreeUnderThePointerIsFelledByVillagers) {
  struct Case {
    const char* what;
    protocol::UnitKind kind;
    bool hidden;                        // the nearer tree is hidden
    std::optional<std::uint64_t> vein;  // hovered
    std::optional<protocol::UnitOrder> want;  // none: a move
  };
  const Case cases[] = {
      {"villager", protocol::UnitKind::Villager, false, std::nullopt, protocol::UnitOrder{protocol::UnitOrder::Chop{71}}},
      {"the nearer tree hidden", protocol::UnitKind::Villager, true, std::nullopt,
       protocol::UnitOrder{protocol::UnitOrder::Chop{72}}},
      {"a vein hovered too", protocol::UnitKind::Villager, false, 7, protocol::UnitOrder{protocol::UnitOrder::Mine{7}}},
      {"soldier", protocol::UnitKind::Soldier, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    OrderApp a(c.kind);
    engine::render::RenderContext ctx;
    // Mesh 0 exists as CPU data alone, which the ray cast can work on without a GPU; the trees
    // below refer to it by that index.
    ctx.cpu_meshes[0] = std::make_shared<const engine::render::MeshData>(engine::render::make_box(glm::vec3(2.0f)));
    a.app.insert_resource(std::move(ctx));
    a.app.insert_resource(game::veins::HoveredVein{c.vein});
    engine::World& w = a.app.world();
    // Two trees on the pointer's ray (straight down from the camera), 71 above 72.
    auto tree = [&](std::uint64_t id, double x, double z, bool visible) {
      w.spawn(plugins::trees::Tree{id, {0, 0}, false, false, false}, engine::render::Mesh3d{{0}},
              engine::Transform::from_xyz(x, 0, z), visible ? engine::Visibility::Inherited : engine::Visibility::Hidden);
    };
    // Seen from the camera at 13042, tree 71 is 292 away and tree 72 is 297, so 71 wins while
    // visible and 72 takes over once it is hidden.
    tree(71, 0.0, 12750.0, !c.hidden);
    tree(72, 0.0, 12745.0, true);
    // At 252 it is the nearest in depth, but 30 to the side of the ray, so choosing by depth
    // without a hit would wrongly name 73.
    tree(73, 30.0, 12790.0, true);  // beside the ray, nearer the camera
    a.expect_click_sends(c.want, c.what);
  }
}

TEST(UnitOrders, AnOwnCompleteBuildingWithWorkerPlacesIsWorkedAtSlotZero) {
  game::buildings::BuildingRegistry registry;
  protocol::BuildingRecord field;
  field.id = 5;
  field.kind = protocol::BuildingKind::CerealField;
  field.owner = protocol::PlayerId{3};
  field.complete = true;
  registry.buildings.emplace(field.id, field);
  const game::Session session{.me = protocol::PlayerId{3}};
  const game::buildings::HoveredBuilding hovered{5};
  // The test rests on the balance table giving this kind worker places; with none, the choice
  // would fall through to a move.
  ASSERT_NE(protocol::balance::building_worker_slots(field.kind), 0u);
  // Built from the hover data without an app. The null pointer stands for no hovered vein, and the
  // ground point keeps a move possible should the building be passed over.
  const OrderTarget target = order_target(&hovered, &registry, &session, nullptr, protocol::Vec3d(0, 0, 1));
  const auto chosen = choose_order(true, 2, target);
  ASSERT_TRUE(chosen && chosen->order);
  EXPECT_EQ(*chosen->order, (protocol::UnitOrder{protocol::UnitOrder::Work{5, 0}}));
  EXPECT_EQ(chosen->log_line, "assegno 2 addetti a CerealField");
  // Unknown to the registry, or without a session's player: not an own building.
  const game::buildings::HoveredBuilding stale{6};
  // Id 6 has no record, as when a building vanishes while still hovered; the target then holds no
  // building at all.
  EXPECT_FALSE(order_target(&stale, &registry, &session, nullptr, std::nullopt).building);
  // Without a session the building is still reported, but it cannot be matched to a player, so own
  // stays false.
  EXPECT_FALSE(order_target(&hovered, &registry, nullptr, nullptr, std::nullopt).building->own);
}

}  // namespace
}  // namespace quarn::plugins::units
