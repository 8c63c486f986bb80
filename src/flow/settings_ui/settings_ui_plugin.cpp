/*
 * Turns presses on the settings buttons into changes of the settings, bindings and page resources,
 * then copies those resources back to the screen as texts, tints and scroll offsets. The systems
 * do not call each other: settings_actions hands a press to apply_settings_action, Rebinding
 * carries a started capture over to capture_rebind, and the label systems show whatever the
 * resources then hold. The chain in build fixes this order, so a change reaches its text in the
 * same update. Rebinding is also read in PreUpdate, where a pending capture withholds the input
 * actions, and it is cleared when no panel is left.
 */
#include "flow/settings_ui/settings_ui_plugin.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "flow/settings_ui/settings_pages.hpp"
#include "flow/settings_ui/settings_rules.hpp"
#include "input/input_plugin.hpp"
#include "input/sampling.hpp"
#include "kit/ui/palette.hpp"
#include "settings/binding.hpp"
#include "settings/settings_writer.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/scroll.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::game::settings_ui {
namespace {

namespace ui = engine::ui;
namespace palette = plugins::hud::palette;
using engine::Res;
using engine::ResMut;
using engine::Query;
using input::InputAction;

// Takes the first new button press, or else the first axis pushed far enough. Only buttons wait
// 0.35 s, so a press made as the capture starts is not bound; an axis already past its threshold
// binds at once.
std::optional<input::InputBinding> pad_binding(const engine::Gamepad& pad, float since_start) {
  using engine::GamepadButton;
  if (since_start > 0.35f) {
    for (GamepadButton b : pad.buttons.get_just_pressed()) {
      static constexpr std::pair<GamepadButton, input::PadButton> kMap[] = {
          {GamepadButton::South, input::PadButton::South},
          {GamepadButton::East, input::PadButton::East},
          {GamepadButton::North, input::PadButton::North},
          {GamepadButton::West, input::PadButton::West},
          {GamepadButton::LeftTrigger, input::PadButton::LeftShoulder},
          {GamepadButton::RightTrigger, input::PadButton::RightShoulder},
          {GamepadButton::LeftTrigger2, input::PadButton::LeftTrigger},
          {GamepadButton::RightTrigger2, input::PadButton::RightTrigger},
          {GamepadButton::Select, input::PadButton::Select},
          {GamepadButton::Start, input::PadButton::Start},
          {GamepadButton::Mode, input::PadButton::Mode},
          {GamepadButton::LeftThumb, input::PadButton::LeftStick},
          {GamepadButton::RightThumb, input::PadButton::RightStick},
          {GamepadButton::DPadUp, input::PadButton::DPadUp},
          {GamepadButton::DPadDown, input::PadButton::DPadDown},
          {GamepadButton::DPadLeft, input::PadButton::DPadLeft},
          {GamepadButton::DPadRight, input::PadButton::DPadRight},
      };
      for (const auto& [engine_button, button] : kMap) {
        if (engine_button == b) return input::InputBinding::pad_of(button);
      }
      // Other alone does not tell which button it was, so the engine's own button number goes
      // along with it.
      return input::InputBinding::pad_of(input::PadButton::Other, static_cast<std::uint16_t>(b));
    }
  }
  // The analog triggers are read as button values but bound as the LeftZ and RightZ axes. When two
  // axes are pushed at once, the earlier entry here wins.
  const std::pair<input::PadAxis, float> axes[] = {
      {input::PadAxis::LeftStickX, pad.axis(engine::GamepadAxis::LeftStickX)},
      {input::PadAxis::LeftStickY, pad.axis(engine::GamepadAxis::LeftStickY)},
      {input::PadAxis::LeftZ, pad.value(GamepadButton::LeftTrigger2)},
      {input::PadAxis::RightStickX, pad.axis(engine::GamepadAxis::RightStickX)},
      {input::PadAxis::RightStickY, pad.axis(engine::GamepadAxis::RightStickY)},
      {input::PadAxis::RightZ, pad.value(GamepadButton::RightTrigger2)},
  };
  for (const auto& [axis, v] : axes) {
    // The flag holds the direction: 0.85 binds the axis with false, -0.85 with true, and exactly
    // 0.8 binds nothing.
    if (v > 0.8f) return input::InputBinding::axis_of(axis, false);
    if (v < -0.8f) return input::InputBinding::axis_of(axis, true);
  }
  return std::nullopt;
}

// The Changed filter passes a button only when its interaction changes, so holding one down runs
// its action once, not every frame.
void settings_actions(Query<engine::Ref<ui::Interaction>, SettingsAction, engine::Mut<ui::ImageNode>,
                            engine::Has<OptionRow>, engine::Changed<ui::Interaction>>
                          buttons,
                      ResMut<net::Settings> settings, Res<net::SettingsWriter> writer,
                      ResMut<input::Bindings> bindings, ResMut<OpenChoice> open, ResMut<SettingsPage> page,
                      ResMut<Rebinding> rebinding, Res<ResolutionChoices> choices,
                      Res<plugins::hud::Skins> skins, Res<engine::Time> time,
                      std::optional<Res<plugins::graphics::HwInfo>> hw,
                      engine::MessageWriter<SettingsClosed> closed) {
  for (auto [interaction, action, image, option] : buttons) {
    const ui::Interaction now = *interaction;
    if (now == ui::Interaction::Pressed) {
      image.set_if_neq(skins->pressed_image(ui::Color::white()));
    } else {
      const ui::Color tint = now == ui::Interaction::Hovered ? palette::hover_tint() : ui::Color::white();
      // Option rows rest on the pressed image and other buttons on the button image. For a row
      // that is no longer hovered this is only a first value: sync_option_rows, later in the
      // chain, gives the current option its own tint.
      image.set_if_neq(option ? skins->pressed_image(tint) : skins->button_image(tint));
      continue;
    }
    // The target refers to the live resources, so the rules edit them in place and the result only
    // tells what is left to do here: save, or report that the screen was closed.
    const ActionResult r = apply_settings_action(
        action, ActionTarget{*settings, *bindings, *open, *page, *rebinding, *choices, time->elapsed_secs(),
                             recommended_for(hw)});
    if (r.save) writer->save(*settings);
    if (r.closed) closed.write({});
  }
}

void capture_rebind(ResMut<Rebinding> rebinding, ResMut<input::Bindings> bindings, ResMut<net::Settings> settings,
                    Res<net::SettingsWriter> writer, Res<engine::Time> time,
                    Res<engine::ButtonInput<engine::KeyCode>> keys,
                    Res<engine::ButtonInput<engine::MouseButton>> mouse,
                    Res<engine::AccumulatedMouseScroll> scroll, Res<engine::Gamepads> pads) {
  const bool pending = rebinding.read().action.has_value();
  // Latched before the capture can finish, because scroll_panel runs later in the chain and by
  // then the action may be gone. In the frame a notch is bound this stays true and the page holds
  // still; the next frame sets it back to false.
  if (rebinding.read().owns_wheel != pending) rebinding->owns_wheel = pending;
  if (!pending) return;
  // Checked before any binding is looked for, so Escape cancels a capture for either slot and can
  // never be bound through it.
  if (keys->just_pressed(engine::KeyCode::Escape)) {
    rebinding->action.reset();
    return;
  }
  const std::uint8_t slot = rebinding.read().slot;
  CaptureInput in{&*keys, &*mouse, &*pads, input::wheel_lines(*scroll),
                  time->elapsed_secs() - rebinding.read().started_at};
  auto b = captured_binding(slot, in);
  if (!b) return;
  const InputAction action = *rebinding.read().action;
  // The live table changes first because the settings copy is built from it, and save then writes
  // that copy; another order would store the old binding. A binding that another action already
  // uses is accepted, and sync_control_labels marks it by colour.
  input::set_binding(*bindings, action, slot == 1, *b);
  settings->controls.bindings = input::bindings_to_settings(*bindings);
  writer->save(*settings);
  core::tagged("input", "{} → {}", input::action_id(action), input::binding_to_token(*b));
  // Ends the capture. While an action is set, hold_input_for_rebind keeps consuming every listed
  // action and the next key would be bound as well.
  rebinding->action.reset();
}

// A pending capture owns the keys and buttons: the press it takes (or the
// Escape that cancels it) must not also leave the page, pause, take a
// screenshot or reach any other action this frame.
void hold_input_for_rebind(Res<Rebinding> rebinding, std::optional<ResMut<input::InputState>> input) {
  if (!rebinding->action || !input) return;
  // Consumes the actions, not the raw keys and buttons, so capture_rebind can still read the same
  // press from the button inputs in Update.
  for (InputAction a : input::listing_order()) (*input)->consume(a);
}

// Needed when the panel goes away in the middle of a capture: capture_rebind no longer runs then,
// while hold_input_for_rebind would go on withholding input. A left-over owns_wheel does no harm,
// since capture_rebind sets it anew before scroll_panel reads it.
void cancel_rebind(ResMut<Rebinding> rebinding) {
  if (rebinding.read().action) rebinding->action.reset();
}

void sync_labels(Res<net::Settings> settings, Res<ResolutionChoices> choices,
                 std::optional<Res<plugins::graphics::HwInfo>> hw,
                 Query<engine::Mut<ui::Text>, KnobValue> knobs, Query<engine::Mut<ui::Text>, FlagValue> flags,
                 Query<engine::Mut<ui::Text>, ChoiceValue> choice_texts,
                 Query<engine::Mut<ui::Text>, VolumeValue> volumes,
                 Query<engine::Mut<ui::Text>, engine::With<RecommendedText>> recommended,
                 Query<engine::Mut<ui::Text>, engine::With<UiScaleValue>> scales) {
  // Writes only on a difference, so a label that already reads right is not touched each frame.
  auto put = [](auto& text, std::string value) {
    if (text.read().value != value) text->value = std::move(value);
  };
  // A copy, because knob_level returns a mutable reference and the settings are read-only here.
  net::GraphicsConfig g = settings->graphics;
  for (auto [text, k] : knobs) put(text, std::string(knob_level_name(k.knob, knob_level(g, k.knob))));
  for (auto [text, f] : flags) {
    const bool on = f.flag == 0 ? g.bloom : f.flag == 1 ? g.rain : g.vsync;
    put(text, on ? "On" : "Off");
  }
  for (auto [text, c] : choice_texts) put(text, choice_value_text(c.kind, *settings, *choices));
  for (auto [text, v] : volumes) put(text, volume_text(v.which ? settings->sfx_volume : settings->music_volume));
  for (auto text : recommended) {
    // Without detected hardware the line is built from a default HwInfo, so the text is still
    // filled in.
    put(text, fmt::format("Detected: {}  ·  recommended: {}",
                          plugins::graphics::hardware_line(hw ? **hw : plugins::graphics::HwInfo{}),
                          net::preset_name(recommended_for(hw))));
  }
  for (auto text : scales) put(text, volume_text(g.ui_scale));
}

void sync_control_labels(Res<net::Settings> settings, Res<input::Bindings> bindings,
                         std::optional<Res<input::InputState>> input, Res<Rebinding> rebinding,
                         Query<engine::Mut<ui::Text>, BindingValue> boxes,
                         Query<engine::Mut<ui::Text>, ControlValueText> values,
                         Query<engine::Mut<ui::Text>, ControlFlagValue> flags) {
  const input::GlyphStyle glyphs = input ? (*input)->glyphs : input::GlyphStyle::Xbox;
  const ui::Color capturing = palette::amber();
  const ui::Color normal = palette::ink();
  const ui::Color conflict = palette::warning_ink();
  for (auto [text, box] : boxes) {
    std::string value;
    ui::Color color = normal;
    // An empty action equals no box's action, so without a capture no box reads "press…".
    if (rebinding->action == box.action && rebinding->slot == box.slot) {
      value = "press…";
      color = capturing;
    } else {
      value = binding_box_text(*bindings, box.action, box.slot, glyphs);
      if (next_conflicting_action(*bindings, box.action, box.slot)) color = conflict;
    }
    // The colour is compared too, since it can change while the text stays: when another action
    // takes ArrowUp, a box already showing that key keeps its text but turns to the conflict
    // colour.
    if (text.read().value != value || text.read().color != color) {
      text->value = std::move(value);
      text->color = color;
    }
  }
  for (auto [text, v] : values) {
    std::string value = control_value_text(v.index, settings->controls);
    if (text.read().value != value) text->value = std::move(value);
  }
  for (auto [text, f] : flags) {
    const bool on = f.flag == 0 ? settings->controls.edge_pan : settings->controls.snap_to_targets;
    std::string value = on ? "On" : "Off";
    if (text.read().value != value) text->value = std::move(value);
  }
}

void sync_option_rows(Res<net::Settings> settings, Res<OpenChoice> open, Res<ResolutionChoices> choices,
                      Res<plugins::hud::Skins> skins,
                      Query<engine::Mut<ui::Node>, engine::Mut<ui::ImageNode>, OptionRow, engine::Opt<ui::Interaction>>
                          rows) {
  for (auto [node, image, row, interaction] : rows) {
    // kNoChoice is 255 and matches no row's kind, so with no drop-down open all rows are hidden.
    const bool shown = open->kind == static_cast<std::uint8_t>(row.kind);
    const ui::Display display = shown ? ui::Display::Flex : ui::Display::None;
    if (node.read().display != display) node->display = display;
    if (!shown) continue;
    // A hovered or pressed row keeps the image settings_actions gave it; without this the tint
    // below would replace it in the same frame.
    if (interaction && *interaction != ui::Interaction::None) continue;
    // For a Custom preset current_option is empty, which equals no index, so no row is marked.
    const bool current = current_option(row.kind, *settings, *choices) == row.index;
    const ui::Color tint = current ? ui::Color::srgba(0.72f, 0.50f, 0.16f, 0.55f) : ui::Color::white();
    image.set_if_neq(skins->pressed_image(tint));
  }
}

// The wheel scrolls the page wherever the pointer is; in a frame that began
// with a capture pending the wheel is the capture's (it binds, or is ignored
// by a slot that takes no wheel) and does not also scroll.
void scroll_panel(engine::MessageReader<engine::MouseWheel> wheel, Res<Rebinding> rebinding,
                  Query<engine::Mut<ui::ScrollPosition>, ui::ComputedNode, engine::With<ScrollArea>> areas) {
  float sum = 0.0f;
  for (const engine::MouseWheel& m : wheel.read()) {
    sum += m.unit == engine::MouseScrollUnit::Line ? m.y * ui::kWheelLinePx : m.y;
  }
  // Tested only after the messages are read: returning earlier would leave the captured notch
  // unread, and it would scroll the page a frame later.
  if (sum == 0.0f || !std::isfinite(sum) || rebinding->owns_wheel) return;
  for (auto [pos, computed] : areas) {
    const float current = std::isfinite(pos.read().y) ? pos.read().y : 0.0f;
    // Wheel up is positive and lowers the offset, hence the minus. The clamp stops at both ends:
    // three lines up at offset 0 stay at 0.
    const float next = std::clamp(current - sum, 0.0f, ui::max_scroll_y(computed));
    if (next != pos.read().y) pos->y = next;
  }
}

// Fills the list once, as soon as a monitor is known; after that the entries stay as they are,
// even if the monitors change.
void refresh_resolution_choices(std::optional<Res<engine::Monitors>> monitors, ResMut<ResolutionChoices> choices) {
  if (!choices.read().entries.empty() || !monitors || (*monitors)->list.empty()) return;
  const engine::Monitor* best = nullptr;
  std::uint64_t best_area = 0;
  for (const engine::Monitor& m : (*monitors)->list) {
    // Widened before multiplying, so the product cannot overflow 32 bits. A 2560×1440 monitor
    // (3,686,400) beats a 1920×1080 one (2,073,600); of two equal ones the later is taken.
    const std::uint64_t area = std::uint64_t{m.physical_width} * m.physical_height;
    if (!best || area >= best_area) {
      best = &m;
      best_area = area;
    }
  }
  choices->entries = resolution_choices(best->physical_width, best->physical_height);
}

}  // namespace

// Slot 1 listens to gamepads only, any other slot to keys, then the wheel, then mouse buttons, so
// a key wins over a notch in the same frame. A null device is passed over, and an empty result
// leaves the capture waiting.
std::optional<input::InputBinding> captured_binding(std::uint8_t slot, const CaptureInput& in) {
  if (slot == 1) {
    if (!in.pads) return std::nullopt;
    for (const engine::Gamepad& p : in.pads->pads) {
      if (auto b = pad_binding(p, in.since_start)) return b;
    }
    return std::nullopt;
  }
  if (in.keys) {
    for (engine::KeyCode k : in.keys->get_just_pressed()) {
      // A key counts only if its name parses back to the same key, because bindings are saved by
      // name. Other keys are ignored and the capture goes on.
      auto b = input::parse_binding(engine::key_code_name(k));
      if (b && b->kind == input::InputBinding::Kind::Key && b->key == k) return b;  // in the key table
    }
  }
  if (in.wheel > 0.0f) return input::InputBinding::wheel_of(input::WheelDirection::Up);
  if (in.wheel < 0.0f) return input::InputBinding::wheel_of(input::WheelDirection::Down);
  // The click that pressed the binding box is still just pressed when capture_rebind runs later in
  // that frame; without the wait it would be bound at once. Keys and the wheel need no wait.
  if (in.since_start > 0.35f && in.mouse) {
    for (engine::MouseButton m : in.mouse->get_just_pressed()) return input::InputBinding::mouse_of(m);
  }
  return std::nullopt;
}

bool panel_open(Query<engine::Entity, engine::With<SettingsPanel>> panels) { return !panels.empty(); }

namespace {
bool panel_closed(Query<engine::Entity, engine::With<SettingsPanel>> panels) { return panels.empty(); }
}  // namespace

void SettingsUiPlugin::build(engine::App& app) const {
  app.init_resource<OpenChoice>()
      .init_resource<SettingsPage>()
      .init_resource<ResolutionChoices>()
      .init_resource<Rebinding>()
      .add_message<SettingsClosed>();
  // Not tied to an open panel, so the list can be ready before the settings are first shown.
  app.add_systems(engine::Update, refresh_resolution_choices);
  // After InputSet, so this frame's actions exist to be consumed, and before Update, where other
  // systems would act on them.
  app.add_systems(engine::PreUpdate, engine::systems(hold_input_for_rebind).after<input::InputSet>());
  // The order matters: a capture started by settings_actions is seen by capture_rebind in the same
  // frame, the labels follow both, and scroll_panel needs the owns_wheel that capture_rebind sets.
  app.add_systems(engine::Update, engine::chain(rebuild_panel, settings_actions, capture_rebind, sync_labels,
                                                sync_control_labels, sync_option_rows, scroll_panel)
                                      .in_set<SettingsSystems>()
                                      .run_if(panel_open));
  app.add_systems(engine::Update, engine::systems(cancel_rebind).run_if(panel_closed));
}

}  // namespace quarn::game::settings_ui
