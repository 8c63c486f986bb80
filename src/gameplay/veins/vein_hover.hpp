#pragma once
// The vein under the pointer (rocks of a patch only), its popover with the ore
// and the amount left, and the "/mine" debug command that asks the server to
// extract from it.

#include <optional>

#include "gameplay/veins/veins_types.hpp"
#include "input/input_state.hpp"
#include "kit/ui/skins.hpp"
#include "net/bridge.hpp"
#include "shared/console_types.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/picking.hpp"

namespace quarn::game::veins {

inline constexpr std::uint32_t kDebugMineAmount = 40;

std::string_view vein_kind_name(VeinKind kind);
// The vein whose patch holds `e` (walking up the parents), if any.
std::optional<std::uint64_t> patch_vein_of(const engine::World& world, engine::Entity e);
// The popover's text: "{kind}\n{amount} units".
std::string vein_popover_text(const VeinRegistry& registry, std::uint64_t id);

void setup_popover(engine::Commands commands, std::optional<engine::Res<plugins::hud::Skins>> skins);
void vein_hover(engine::World& world);
void mine_debug(engine::MessageReader<MineCommand> commands, engine::Res<HoveredVein> hovered,
                std::optional<engine::Res<net::NetBridge>> bridge);

}  // namespace quarn::game::veins
