/*
 * Keeps the item in a unit's hand and the label over it in step with the unit's record.
 * equip_items asks wanted_item what the hand should hold, compares that with the unit's Equipped
 * and swaps the child of the hand bone on a difference. Labels are separate UI entities tied to a
 * unit by CarryLabel: sync_carry_labels creates and removes them as loads come and go, and
 * update_carry_labels fills in their text and moves them across the screen.
 */
#include "gameplay/units/unit_equipment.hpp"

#include "gameplay/units/unit_scale.hpp"
#include "quarn/engine/scene/scene.hpp"
#include "quarn/engine/ui/visuals.hpp"
#include "quarn/protocol/kinds.hpp"

namespace quarn::plugins::units {

namespace {

namespace ui = engine::ui;
using game::units::CarryLabel;

// Indexed by the numeric value of protocol::Resource, so the order must follow that enum: value 3
// reads "Wood". A value past the end becomes "?" in resource_label.
constexpr std::array<std::string_view, 19> kResourceLabels = {
    "Clay",  "Stone", "Iron Ore", "Wood",   "Apples", "Grapes",     "Fish",  "Cheese", "Wheat",   "Rice",
    "Maize", "Meat",  "Olives",   "Vegetables", "Straw", "Hide", "Wax", "Fertilizer", "Fish Oil"};

std::string_view resource_label(protocol::Resource r) {
  const auto i = static_cast<std::size_t>(r);
  return i < kResourceLabels.size() ? kResourceLabels[i] : std::string_view("?");
}

const game::units::UnitAssets::Model& item_model(const game::units::UnitAssets& a, ItemKind kind) {
  switch (kind) {
    case ItemKind::Pickaxe: return a.pickaxe;
    case ItemKind::Shovel: return a.shovel;
    case ItemKind::Log: return a.log;
    case ItemKind::RockA: return a.rock_a;
    case ItemKind::RockB: return a.rock_b;
    // Leaves the switch so that the return below serves both the box and a value outside the enum.
    case ItemKind::SupplyBox: break;
  }
  return a.supply_box;
}

}  // namespace

// Tools depend on the state alone, goods items on the first entry as well. A unit with goods in a
// state other than 6 or 8 shows no load in its hand, though it still gets a label.
std::optional<ItemKind> wanted_item(std::uint8_t state, const protocol::Stock& goods) {
  switch (state) {
    case 2: case 3: return ItemKind::Pickaxe;
    case 4: return ItemKind::Shovel;
    case 6: case 8:
      // front() on an empty stock is undefined, so this check must stay ahead of the inner switch.
      if (goods.empty()) return std::nullopt;
      switch (goods.front().resource) {
        case protocol::Resource::Clay: case protocol::Resource::Stone: return ItemKind::RockA;
        case protocol::Resource::IronOre: return ItemKind::RockB;
        case protocol::Resource::Wood: return ItemKind::Log;
        default: return ItemKind::SupplyBox;
      }
    default: return std::nullopt;
  }
}

engine::Transform item_transform(ItemKind kind, float e) {
  engine::Transform t;
  switch (kind) {
    case ItemKind::Pickaxe:
      t.translation = {-5.5714, 3.6715, 1.4655};
      t.rotation = glm::quat(-0.75474f, -0.02771f, 0.02069f, -0.65512f);
      t.scale = glm::vec3(100.0f * e);
      break;
    case ItemKind::Shovel:
      t.translation = {-80.3656, -31.1568, -132.5617};
      t.rotation = glm::quat(-0.67543f, -0.61863f, -0.39911f, -0.0425f);
      t.scale = glm::vec3(100.0f * e);
      break;
    case ItemKind::Log: {
      const float s = 25.0f * e;
      // The offset is a fraction of the scale, so it grows with the model: with e = 1, s is 25 and
      // the log shifts by -6.5 along z. The box works the same way, with s = 60 and 9 along y. The
      // two tools use fixed offsets.
      t.translation = {0.0, 0.0, -0.26 * s};
      t.scale = glm::vec3(s);
      break;
    }
    case ItemKind::RockA: t.scale = glm::vec3(150.0f * e); break;
    case ItemKind::RockB: t.scale = glm::vec3(115.0f * e); break;
    case ItemKind::SupplyBox: {
      const float s = 60.0f * e;
      t.translation = {0.0, 0.15 * s, 0.0};
      t.scale = glm::vec3(s);
      break;
    }
  }
  return t;
}

std::string carry_text(const protocol::Stock& goods) {
  if (goods.empty()) return {};
  std::string text = std::to_string(goods.front().amount) + " " + std::string(resource_label(goods.front().resource));
  // Counts the further entries, not their amounts: 3 Stone, 5 Wood and 2 Clay give "3 Stone +2".
  if (goods.size() > 1) text += " +" + std::to_string(goods.size() - 1);
  return text;
}

// Only units that have a HandBone are visited, as the item needs a parent.
void equip_items(engine::Commands commands, std::optional<engine::Res<game::units::UnitAssets>> assets,
                 engine::Query<engine::Entity, Unit, HandBone, engine::Opt<Equipped>> units) {
  if (!assets) return;
  const float e = equip_scale();
  for (auto [entity, unit, hand, equipped] : units) {
    const auto want = wanted_item(static_cast<std::uint8_t>(unit.record.activity), unit.record.carried);
    const std::uint8_t want_kind = want ? static_cast<std::uint8_t>(*want) : kNoItem;
    const std::uint8_t have = equipped ? equipped->kind : kNoItem;
    // kNoItem stands for nothing on both sides, so a unit without Equipped that wants nothing is
    // skipped. Stone changing to Clay also changes nothing, because both map to RockA.
    if (want_kind == have) continue;
    if (equipped && equipped->item) commands.entity(*equipped->item).despawn_recursive();
    if (!want) {
      commands.entity(entity).insert(Equipped{std::nullopt, kNoItem});
      continue;
    }
    const engine::Entity item =
        commands
            .spawn(engine::scene::SceneRoot{item_model(**assets, *want), 0}, item_transform(*want, e),
                   engine::Visibility::Inherited)
            .set_parent(hand.bone)
            .id();
    // Records the new entity and kind; without this the next run would see a difference again and
    // the old item could not be found for removal.
    commands.entity(entity).insert(Equipped{item, want_kind});
  }
}

void sync_carry_labels(engine::Commands commands, engine::Query<engine::Entity, Unit> units,
                       engine::Query<engine::Entity, CarryLabel> labels) {
  std::unordered_set<std::uint64_t> labelled;
  // Collected first so that a unit that already has a label does not get a second one.
  for (auto [e, label] : labels) labelled.insert(label.unit.to_bits());
  std::unordered_set<std::uint64_t> carrying;
  for (auto [e, unit] : units) {
    if (unit.record.carried.empty()) continue;
    carrying.insert(e.to_bits());
    if (labelled.count(e.to_bits())) continue;
    ui::Node node;
    node.position_type = ui::PositionType::Absolute;
    node.padding = ui::UiRect::axes(ui::px(4), ui::px(1));
    // Starts hidden and empty, since text and position are not known here; update_carry_labels
    // sets both before showing it.
    commands.spawn(node, ui::BackgroundColor{ui::Color::srgba(0, 0, 0, 0.5f)},
                   ui::Text{"", 13.0f, ui::Color::srgba(1.0f, 0.95f, 0.7f, 1.0f)}, engine::Visibility::Hidden,
                   CarryLabel{e});
  }
  for (auto [e, label] : labels) {
    // Covers a unit that has put down its load and one that no longer exists, since neither is in
    // the carrying set.
    if (!carrying.count(label.unit.to_bits())) commands.entity(e).despawn_recursive();
  }
}

void update_carry_labels(
    engine::Query<engine::render::Camera3d, engine::GlobalTransform> cameras,
    engine::Query<engine::Window, engine::With<engine::PrimaryWindow>> windows,
    engine::Query<Unit, engine::Transform, engine::Visibility> units,
    engine::Query<CarryLabel, engine::Mut<ui::Node>, engine::Mut<ui::Text>, engine::Mut<engine::Visibility>> labels) {
  auto cam = cameras.first();
  if (!cam) return;
  const auto& [camera, at] = *cam;
  auto window = windows.first();
  const glm::vec2 viewport = window ? glm::vec2(window->width(), window->height()) : glm::vec2(0.0f);
  engine::render::Camera c = camera.camera;
  // The view is built relative to the camera's own position, and the anchor below is reduced by
  // the same position in double precision before the cast to float. Both must use the same origin,
  // and the small differences keep detail that planet-sized floats would lose.
  c.world_from_view = at.matrix_relative_to(at.translation);
  for (auto [label, node, text, visibility] : labels) {
    auto unit = units.get(label.unit);
    if (!unit || std::get<0>(*unit).record.carried.empty()) {
      visibility.set_if_neq(engine::Visibility::Hidden);
      continue;
    }
    const auto& [u, transform, unit_visibility] = *unit;
    const glm::dvec3 p = transform.translation;
    const double len = glm::length(p);
    // Raises the anchor 1.2 units away from the planet's centre: a unit at (0, 1000, 0) gets (0,
    // 1001.2, 0). A zero or non-finite length would spoil the division, so the position is then
    // used as it is.
    const glm::dvec3 anchor = len > 0.0 && std::isfinite(len) ? p + 1.2 * (p / len) : p;
    const auto xy = engine::render::world_to_viewport(c, viewport, glm::vec3(anchor - at.translation));
    // update_unit_transforms hides far units, and their labels follow through this check.
    if (!xy || unit_visibility == engine::Visibility::Hidden) {
      visibility.set_if_neq(engine::Visibility::Hidden);
      continue;
    }
    const ui::Val left = ui::px(xy->x + 8.0f), top = ui::px(xy->y - 6.0f);
    // Compares through read() and writes only on a difference, so a label that stays put is not
    // marked as changed. The text below is handled alike.
    if (node.read().left != left || node.read().top != top) {
      node->left = left;
      node->top = top;
    }
    std::string want = carry_text(u.record.carried);
    if (text.read().value != want) text->value = std::move(want);
    visibility.set_if_neq(engine::Visibility::Inherited);
  }
}

// Labels are not children of their units, so despawning the rigs leaves them behind; this removes
// them whatever their units carry.
void clear_carry_labels(engine::Commands commands, engine::Query<engine::Entity, engine::With<CarryLabel>> labels) {
  for (engine::Entity e : labels) commands.entity(e).despawn_recursive();
}

}  // namespace quarn::plugins::units
