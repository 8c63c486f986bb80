// What a unit holds and the label over it, in a headless app holding the
// equipment systems: the item follows the unit's work and load, the label
// its goods, and neither is rebuilt while nothing changes.

#include "gameplay/units/unit_equipment.hpp"

#include <gtest/gtest.h>

#include "gameplay/units/unit_anim.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/scene.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::units {
namespace {

using protocol::Resource;
using protocol::UnitActivity;

// The distance from the planet's centre at which the unit stands on +Z.
constexpr double kR = 12742.0;

// Holds one unit with a hand bone, a camera and a window. Tests change the unit's record through
// set(), which runs a frame, and then look at the Equipped component or the label that the three
// chained systems left behind.
struct EquipApp {
  engine::App app;
  engine::Entity unit, hand;
  EquipApp() {
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{});
    app.insert_resource(game::units::UnitAssets{});
    // Labels are made or removed before they are written and placed, and the test allows a further
    // frame for a new label to be in position.
    app.add_systems(engine::Update, engine::chain(equip_items, sync_carry_labels, update_carry_labels));
    // A camera 20 units above the unit, looking down at it.
    const glm::dvec3 above(0, 0, kR + 20.0);
    // The world transform is given along with the local one, so the camera is in place before any
    // frame has propagated transforms.
    w().spawn(engine::render::Camera3d{}, engine::Transform::from_translation(above),
              engine::GlobalTransform::from(engine::Transform::from_translation(above)));
    w().spawn(engine::Window{}, engine::PrimaryWindow{});
    unit = w().spawn(Unit{}, engine::Transform::from_translation({0, 0, kR}), engine::Visibility::Inherited);
    hand = w().spawn(engine::Transform{});
    w().set_parent(hand, unit);
    // HandBone tells the equipment system which entity to parent the item to.
    w().insert(unit, HandBone{hand});
  }
  engine::World& w() { return app.world(); }
  // Edits the record in place and runs one frame, so whatever a test sees afterwards was done
  // within a single update.
  void set(UnitActivity activity, protocol::Stock goods) {
    auto& u = *w().get_mut<Unit>(unit);
    u.record.activity = activity;
    u.record.carried = std::move(goods);
    app.update();
  }
  // Needs the Equipped component to exist; where that is uncertain, the test fetches the pointer
  // itself and checks it.
  const Equipped& equipped() { return *w().get<Equipped>(unit); }
  // Finds the label by the unit it refers to, and gives nothing when the unit has none.
  std::optional<engine::Entity> label() {
    for (auto [e, l] : w().query<engine::Entity, game::units::CarryLabel>()) {
      if (l.unit == unit) return e;
    }
    return std::nullopt;
  }
};

TEST(UnitEquipmentApp, TheHeldItemFollowsTheWorkAndIsReplacedOnlyWhenItChanges) {
  EquipApp a;
  a.set(UnitActivity::Mining, {});
  ASSERT_TRUE(a.equipped().item);
  const engine::Entity pickaxe = *a.equipped().item;
  EXPECT_EQ(a.equipped().kind, static_cast<std::uint8_t>(ItemKind::Pickaxe));
  EXPECT_EQ(a.w().get<engine::Parent>(pickaxe)->entity, a.hand) << "held in the hand";
  a.set(UnitActivity::Chopping, {});  // state 2 and 3 hold the same pickaxe
  a.set(UnitActivity::Mining, {});
  EXPECT_EQ(*a.equipped().item, pickaxe) << "not respawned while the wanted item stays";
  a.set(UnitActivity::Digging, {});
  EXPECT_FALSE(a.w().alive(pickaxe)) << "replaced in one frame";
  ASSERT_TRUE(a.equipped().item);
  EXPECT_EQ(a.equipped().kind, static_cast<std::uint8_t>(ItemKind::Shovel));
  a.set(UnitActivity::Carrying, {{Resource::Cheese, 1}});
  EXPECT_EQ(a.equipped().kind, static_cast<std::uint8_t>(ItemKind::SupplyBox));
  const engine::Entity box = *a.equipped().item;
  a.set(UnitActivity::Carrying, {});  // carrying nothing: empty hands
  EXPECT_FALSE(a.w().alive(box));
  EXPECT_FALSE(a.equipped().item);
  // Empty hands are recorded in both fields: no entity in item, and kNoItem as the kind.
  EXPECT_EQ(a.equipped().kind, kNoItem);
}

TEST(UnitEquipmentApp, TheLabelNamesTheGoodsAndHidesWithTheUnit) {
  EquipApp a;
  a.set(UnitActivity::Idle, {{Resource::Stone, 3}, {Resource::Wood, 2}});
  ASSERT_TRUE(a.label()) << "goods show even without a carrying state";
  const engine::Entity label = *a.label();
  a.app.update();  // placed in the frame after it is made
  // The first good is written with its amount; "+1" counts the further kinds of goods, not the 2
  // pieces of wood.
  EXPECT_EQ(a.w().get<engine::ui::Text>(label)->value, "3 Stone +1");
  EXPECT_NE(*a.w().get<engine::Visibility>(label), engine::Visibility::Hidden);
  const engine::ui::Node& node = *a.w().get<engine::ui::Node>(label);
  ASSERT_EQ(node.left.unit, engine::ui::Val::Unit::Px);
  // The unit projects to the window's centre, (640, 360), and the label is offset by 8 to the
  // right and 6 up: (648, 354).
  EXPECT_NEAR(node.left.value, 1280.0f / 2 + 8.0f, 1.0f) << "right of the unit seen from straight above";
  EXPECT_NEAR(node.top.value, 720.0f / 2 - 6.0f, 1.0f);
  const Equipped* held = a.w().get<Equipped>(a.unit);
  EXPECT_TRUE(!held || !held->item) << "state 0 holds nothing";

  // Hiding the unit keeps the label entity alive, so the same one can be shown and rewritten
  // later.
  a.w().insert(a.unit, engine::Visibility::Hidden);
  a.app.update();
  EXPECT_EQ(*a.w().get<engine::Visibility>(label), engine::Visibility::Hidden) << "hidden with its unit";
  a.w().insert(a.unit, engine::Visibility::Inherited);
  a.set(UnitActivity::Carrying, {{Resource::Wood, 5}});
  EXPECT_EQ(*a.label(), label) << "the same label, rewritten";
  EXPECT_EQ(a.w().get<engine::ui::Text>(label)->value, "5 Wood");
  a.set(UnitActivity::Idle, {});
  EXPECT_FALSE(a.label()) << "no goods, no label";
}

}  // namespace
}  // namespace quarn::plugins::units
