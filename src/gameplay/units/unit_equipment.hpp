#pragma once
// What a unit shows of its work and load: the tool or goods in its right hand
// (from its activity and first goods entry) and a label over it naming what it
// carries.

#include <cstdint>
#include <optional>
#include <string>

#include "gameplay/units/unit_anim.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::units {

enum class ItemKind : std::uint8_t { Pickaxe = 0, Shovel = 1, Log = 2, RockA = 3, RockB = 4, SupplyBox = 5 };
inline constexpr std::uint8_t kNoItem = 255;

struct Equipped {
  std::optional<engine::Entity> item;
  std::uint8_t kind = kNoItem;
};

// The item a unit holds for its activity byte and goods, or none.
std::optional<ItemKind> wanted_item(std::uint8_t state, const protocol::Stock& goods);
// The item's transform relative to the hand bone, with the equipment scale e.
engine::Transform item_transform(ItemKind kind, float e);
// "3 Stone", or "3 Stone +1" when more entries follow; empty without goods.
std::string carry_text(const protocol::Stock& goods);

void equip_items(engine::Commands commands, std::optional<engine::Res<game::units::UnitAssets>> assets,
                 engine::Query<engine::Entity, Unit, HandBone, engine::Opt<Equipped>> units);
void sync_carry_labels(engine::Commands commands, engine::Query<engine::Entity, Unit> units,
                       engine::Query<engine::Entity, game::units::CarryLabel> labels);
void update_carry_labels(
    engine::Query<engine::render::Camera3d, engine::GlobalTransform> cameras,
    engine::Query<engine::Window, engine::With<engine::PrimaryWindow>> windows,
    engine::Query<Unit, engine::Transform, engine::Visibility> units,
    engine::Query<game::units::CarryLabel, engine::Mut<engine::ui::Node>, engine::Mut<engine::ui::Text>,
                  engine::Mut<engine::Visibility>> labels);
void clear_carry_labels(engine::Commands commands, engine::Query<engine::Entity, engine::With<game::units::CarryLabel>> labels);

}  // namespace quarn::plugins::units
