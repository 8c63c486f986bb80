/*
 * Carries HUD actions from key or button to their effect. command_hotkeys and button_click both
 * check action_enabled and write a HudActionEvent; dispatch_action reads those events and starts a
 * placement, sends messages to the server or shows a toast. button_visuals uses the same check to
 * grey out buttons, so look and behaviour agree. update_hotkey_chips keeps the key labels matched
 * to the bindings and the input device in use.
 */
#include "hud/hud_actions.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "kit/ui/palette.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/kinds.hpp"

namespace quarn::plugins::hud {

namespace ui = engine::ui;
using input::InputAction;

namespace {

constexpr float kToastSeconds = 2.6f;

}  // namespace

// Building needs a villager in the selection, unit orders need at least one unit, and demolition
// needs a selected building that is the player's own. Anything else counts as disabled, so a new
// action stays dead until it is given a case here.
bool action_enabled(InputAction action, const HudSelection& sel) {
  if (is_build_action(action)) return sel.has_villagers;
  switch (action) {
    case InputAction::Stop:
    case InputAction::Hold:
    case InputAction::Patrol:
    case InputAction::Attack: return sel.units != 0;
    case InputAction::Demolish: return sel.building.has_value() && sel.own_building;
    default: return false;
  }
}

void command_hotkeys(engine::Res<input::InputState> input, engine::Res<HudSelection> sel,
                     engine::Res<console::ConsoleState> console, engine::MessageWriter<HudActionEvent> out) {
  // Keys typed into the console must not also give orders to the selection.
  if (console->open || console->pending) return;
  // The bounds are inclusive and the counter is 8 bits wide, so the last action has to stay below
  // 255 or the loop would never end.
  for (std::uint8_t v = kFirstHudAction; v <= kLastHudAction; ++v) {
    const auto a = static_cast<InputAction>(v);
    if (action_enabled(a, *sel) && input->pressed_now(a)) out.write({a});
  }
}

void button_click(engine::Res<HudSelection> sel,
                  engine::Query<ui::Interaction, HudButton, engine::Changed<ui::Interaction>> buttons,
                  engine::MessageWriter<HudActionEvent> out) {
  // The Changed filter limits this to buttons whose interaction has just changed, so holding one
  // down does not repeat the action.
  for (auto [interaction, button] : buttons) {
    if (interaction == ui::Interaction::Pressed && action_enabled(button.action, *sel)) out.write({button.action});
  }
}

void dispatch_action(engine::MessageReader<HudActionEvent> events, engine::Res<engine::Time> time,
                     engine::Res<clock::GameClock> clock, engine::Res<game::Session> session,
                     engine::Query<units::Unit, engine::With<game::units::Selected>> units,
                     engine::ResMut<SelectedBuilding> selected, DispatchSinks sinks) {
  const float now = time->elapsed_secs();
  auto toast = [&](std::string text) {
    sinks.toast->text = std::move(text);
    // A newer toast replaces the text and restarts the time, so with several events in one frame
    // the last message is the one seen.
    sinks.toast->until = now + kToastSeconds;
  };
  const bool connected = session->me.has_value();
  for (const HudActionEvent& ev : events.read()) {
    const InputAction a = ev.action;
    if (!is_hud_action(a)) continue;
    // Build actions are handled ahead of the switch. They only ask for a placement to begin, so no
    // connection is checked here.
    if (auto kind = build_kind(a)) {
      sinks.place.write({*kind});
      toast(fmt::format("Choose where to build: {}", protocol::display_name(static_cast<protocol::BuildingKind>(*kind))));
      continue;
    }
    switch (a) {
      case InputAction::Stop:
      case InputAction::Hold: {
        // Without a session nothing would reach a server: say so instead of confirming.
        if (!connected) {
          toast("Not connected");
          break;
        }
        std::vector<std::uint64_t> stopping;
        for (const units::Unit& u : units) {
          // Units stop by being ordered to where they are now: the position is worked out from the
          // route at the current game time, not read from a stored one.
          const protocol::Vec3d p = protocol::position_on_path(u.record.route, clock->time, core::PLANET_RADIUS).position;
          const double len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
          // Written as a negated comparison so that zero is caught too; the division by `len`
          // below would otherwise send NaN to the server.
          if (!std::isfinite(len) || !(len > 1e-12)) continue;  // no place to hold: leave the unit be
          // One message per unit, because each has its own target; a shared message would call
          // them all to one point.
          net::send_to_server(*sinks.bridge, protocol::ClientMsg::MoveUnits{{u.record.id}, p / len});
          // Stop differs from Hold only for villagers, which are gathered here and named in one
          // further StopUnits message after the move orders.
          if (a == InputAction::Stop && u.record.kind == protocol::UnitKind::Villager) stopping.push_back(u.record.id);
        }
        if (!stopping.empty()) net::send_to_server(*sinks.bridge, protocol::ClientMsg::StopUnits{std::move(stopping)});
        toast(a == InputAction::Stop ? "Stop" : "Hold position");
        break;
      }
      case InputAction::Patrol: toast("Patrol — not available yet"); break;
      case InputAction::Attack: toast("Attack — not available yet"); break;
      case InputAction::Demolish:
        // The selection may have been cleared since the event was written, for example by an
        // earlier Demolish in the same batch.
        if (!selected.read().id) break;
        if (!connected) {
          toast("Not connected");
          break;
        }
        net::send_to_server(*sinks.bridge, protocol::ClientMsg::Demolish{*selected.read().id});
        // Cleared after the id has been sent, so a second event in this batch finds no building
        // and sends nothing.
        selected->id.reset();
        toast("Demolition requested");
        break;
      default: break;
    }
  }
}

void button_visuals(engine::Res<HudSelection> sel, engine::Res<Skins> skins,
                    engine::Query<ui::Interaction, HudButton, engine::Mut<ui::ImageNode>> buttons) {
  for (auto [interaction, button, image] : buttons) {
    const ui::Color base = button.action == InputAction::Demolish ? palette::warm_tint() : ui::Color::white();
    ui::ImageNode want;
    // Tested first, so a disabled button looks disabled even while it is hovered or pressed. The
    // warm tint of Demolish shows at rest and when pressed, but hovering uses the common tint.
    if (!action_enabled(button.action, *sel)) {
      want = skins->button_image(palette::disabled_tint());
    } else if (interaction == ui::Interaction::Pressed) {
      want = skins->pressed_image(base);
    } else if (interaction == ui::Interaction::Hovered) {
      want = skins->button_image(palette::hover_tint());
    } else {
      want = skins->button_image(base);
    }
    // Writes only when the image differs, so an unchanged button is not marked as changed each
    // frame.
    image.set_if_neq(std::move(want));
  }
}

std::string chip_label(const input::Bindings& bindings, InputAction action, input::InputScheme scheme,
                       input::GlyphStyle glyphs) {
  const std::vector<input::InputBinding>* list = bindings.find(action);
  if (!list) return {};
  const bool pad = scheme == input::InputScheme::Gamepad;
  for (const input::InputBinding& b : *list) {
    // The first binding for the device in use wins: with a key, a pad button and a second key
    // bound, the keyboard scheme shows the first key. If none fits, the label is empty.
    if (b.is_gamepad() == pad) return input::binding_label(b, glyphs);
  }
  return {};
}

void update_hotkey_chips(engine::Res<input::Bindings> bindings, engine::Res<input::InputState> input,
                         engine::Query<HotkeyChip, engine::Mut<ui::Text>, engine::Parent> chips,
                         engine::Query<engine::Mut<ui::Node>, engine::Without<HotkeyChip>> boxes,
                         engine::Local<std::optional<std::pair<input::InputScheme, input::GlyphStyle>>> seen) {
  const std::pair now{input->scheme, input->glyphs};
  // Labels depend on the scheme, the glyph style and the bindings, so the work is skipped while
  // all three stay the same. The first run always goes through because `seen` is still empty.
  if (*seen && **seen == now && !bindings.is_changed()) return;
  *seen = now;
  for (auto [chip, text, parent] : chips) {
    std::string label = chip_label(*bindings, chip.action, now.first, now.second);
    const ui::Display d = label.empty() ? ui::Display::None : ui::Display::Flex;
    if (text.read().value != label) text->value = std::move(label);
    // The parent box is hidden, not just the text, so an action with no binding for this device
    // leaves no empty frame.
    if (auto box = boxes.get(parent.entity)) {
      if (box->read().display != d) (*box)->display = d;
    }
  }
}

}  // namespace quarn::plugins::hud
