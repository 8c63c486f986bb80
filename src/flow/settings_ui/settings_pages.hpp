#pragma once
// The settings panel's pages: `rebuild_panel` fills the owner's panel root
// with the title, the rows of the current page and the Back button whenever
// the page or the panel entity changes.

#include <optional>

#include "flow/settings_ui/settings_ui_types.hpp"
#include "input/device.hpp"
#include "kit/ui/menu_kit.hpp"
#include "kit/ui/skins.hpp"
#include "world/graphics/hw_info.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/system.hpp"

namespace quarn::game::settings_ui {

// The binding groups of the Controls page, in display order; each lists its
// actions in the listing order of the action table.
std::vector<std::pair<std::string_view, std::vector<input::InputAction>>> binding_groups();

// The preset "Use recommended" applies, from the graphics feature's hardware
// survey (Medium without one).
net::GraphicsPreset recommended_for(const std::optional<engine::Res<plugins::graphics::HwInfo>>& hw);

struct PanelMemory {
  std::optional<engine::Entity> panel;
  std::uint8_t page = 0;
};

void rebuild_panel(engine::Res<SettingsPage> page, engine::Res<plugins::hud::Skins> skins,
                   engine::Res<menu::FormState> form, engine::Res<ResolutionChoices> choices,
                   std::optional<engine::Res<input::PlatformInfo>> platform,
                   std::optional<engine::Res<input::PadInfo>> pad,
                   std::optional<engine::Res<plugins::graphics::HwInfo>> hw, engine::ResMut<OpenChoice> open,
                   engine::Query<engine::Entity, SettingsPanel, engine::Opt<engine::Children>> panels,
                   engine::Local<PanelMemory> memory, engine::Commands commands);

}  // namespace quarn::game::settings_ui
