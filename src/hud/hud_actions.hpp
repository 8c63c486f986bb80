#pragma once
// The HUD's fourteen commands: unit orders (stop, hold, patrol, attack), the
// nine build actions and demolish. Clicks and hotkeys both become one
// HudActionEvent; `dispatch_action` carries it out (orders to the server,
// placement through PlaceCommand, the demolition request) and
// confirms it in the toast. The buttons show whether they are enabled, and
// their key chips follow the bindings and the device in use.

#include <optional>
#include <utility>

#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "hud/hud_layout.hpp"
#include "input/config.hpp"
#include "input/input_state.hpp"
#include "kit/ui/hud_types.hpp"
#include "kit/ui/skins.hpp"
#include "net/bridge.hpp"
#include "shared/console_types.hpp"
#include "shared/session.hpp"
#include "world/clock/clock_types.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::plugins::hud {

bool action_enabled(input::InputAction action, const HudSelection& sel);

void command_hotkeys(engine::Res<input::InputState> input, engine::Res<HudSelection> sel,
                     engine::Res<console::ConsoleState> console, engine::MessageWriter<HudActionEvent> out);

void button_click(engine::Res<HudSelection> sel,
                  engine::Query<engine::ui::Interaction, HudButton, engine::Changed<engine::ui::Interaction>> buttons,
                  engine::MessageWriter<HudActionEvent> out);

// Where the orders and requests of the commands go.
struct DispatchSinks {
  engine::Res<net::NetBridge> bridge;
  engine::MessageWriter<PlaceCommand> place;
  engine::ResMut<Toast> toast;
};

void dispatch_action(engine::MessageReader<HudActionEvent> events, engine::Res<engine::Time> time,
                     engine::Res<clock::GameClock> clock, engine::Res<game::Session> session,
                     engine::Query<units::Unit, engine::With<game::units::Selected>> units,
                     engine::ResMut<SelectedBuilding> selected, DispatchSinks sinks);

void button_visuals(engine::Res<HudSelection> sel, engine::Res<Skins> skins,
                    engine::Query<engine::ui::Interaction, HudButton, engine::Mut<engine::ui::ImageNode>> buttons);

// The label a chip shows for `action`: its first binding of the device class
// in use, or empty.
std::string chip_label(const input::Bindings& bindings, input::InputAction action, input::InputScheme scheme,
                       input::GlyphStyle glyphs);

void update_hotkey_chips(engine::Res<input::Bindings> bindings, engine::Res<input::InputState> input,
                         engine::Query<HotkeyChip, engine::Mut<engine::ui::Text>, engine::Parent> chips,
                         engine::Query<engine::Mut<engine::ui::Node>, engine::Without<HotkeyChip>> boxes,
                         engine::Local<std::optional<std::pair<input::InputScheme, input::GlyphStyle>>> seen);

}  // namespace quarn::plugins::hud

namespace quarn::engine {
template <>
struct SystemParam<plugins::hud::DispatchSinks>
    : ParamBundle<plugins::hud::DispatchSinks, Res<net::NetBridge>, MessageWriter<plugins::hud::PlaceCommand>,
                  ResMut<plugins::hud::Toast>> {};
}  // namespace quarn::engine
