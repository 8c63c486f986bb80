#pragma once
// The HUD's node tree, built once at start-up and never rebuilt: the command
// cluster (unit commands and the build row) at the bottom centre, the
// building info panel at the bottom left, the weather badge at the top right,
// the toast line and the build tooltip above the cluster. Everything starts
// hidden; the HUD's systems find the nodes through the markers below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input/input_state.hpp"
#include "kit/ui/skins.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/system.hpp"

namespace quarn::plugins::hud {

struct ClusterWrap {};
struct BuildRow {};
struct UnitBarTitle {};
struct InfoPanel {};
struct InfoTitle {};
struct InfoHealthText {};
struct InfoStoreText {};
struct InfoHealthFill {};
struct ToastText {};
struct TooltipRoot {};
struct TooltipTitle {};
struct TooltipDesc {};
struct TooltipCost {};
struct WeatherRoot {};
struct WeatherIcon {};
struct WeatherLabel {};
struct WeatherSub {};

// On each of the fourteen action buttons, and on the text of its key chip.
struct HudButton {
  input::InputAction action = input::InputAction::Stop;
};
struct HotkeyChip {
  input::InputAction action = input::InputAction::Stop;
};

inline constexpr std::string_view kWarehouseIcon = "ui/icons/warehouse.png";
inline constexpr std::string_view kHouseIcon = "ui/icons/house.png";
// The icon of a build kind: the kind's own picture ("ui/icons/{file stem}.png",
// rendered by quarn --icons) where the asset tree has it, else the drawn
// warehouse (kind 0) or house.
std::string build_icon_path(std::uint8_t kind, const engine::AssetSource& source);

// The HUD's commands in button order: 29 (stop) … 42 (demolish).
inline constexpr std::uint8_t kFirstHudAction = 29;
inline constexpr std::uint8_t kLastHudAction = 42;
bool is_hud_action(input::InputAction a);
bool is_build_action(input::InputAction a);
// The building kind a build action places (33 → 0, 34 → 1, 35 … 41 → 5 … 11).
std::optional<std::uint8_t> build_kind(input::InputAction a);

// One 78 × 78 action button with its optional icon, label and key chip.
engine::Entity spawn_hud_action_button(engine::Commands& commands, input::InputAction action,
                                       const std::optional<engine::Handle<engine::Image>>& icon, const Skins& skins);

void setup_hud(engine::Commands commands, std::optional<engine::ResMut<engine::AssetServer>> assets,
               engine::Res<Skins> skins);

}  // namespace quarn::plugins::hud
