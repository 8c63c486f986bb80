/*
 * Checks the rules behind the settings screens without drawing anything: how values step, what an
 * action changes, what the labels say, and how bindings are shown, grouped and captured. The
 * action tests go through Screen, which keeps the state between presses, so each press starts from
 * what the earlier ones left. The capture test instead changes its input devices bit by bit and
 * asks again after each change.
 */
#include "flow/settings_ui/settings_rules.hpp"

#include <gtest/gtest.h>

#include "flow/settings_ui/settings_pages.hpp"
#include "flow/settings_ui/settings_ui_plugin.hpp"

namespace quarn::game::settings_ui {
namespace {

using input::InputAction;
using input::InputBinding;
using Tag = SettingsAction::Tag;

// The state an action can change, kept as plain fields so that a test reads the effect straight
// after a press. The resolution choices start empty, which makes a resolution index out of range
// here.
struct Screen {
  net::Settings settings;
  input::Bindings bindings = input::default_bindings();
  OpenChoice open;
  SettingsPage page;
  Rebinding rebinding;
  ResolutionChoices choices;
  net::GraphicsPreset recommended = net::GraphicsPreset::Medium;
  // The meaning of `a` and `b` depends on the tag: `a` is a direction for Quality but a page for
  // Page, and `b` is a slot for Rebind but a ChoiceKind for Choose. Both are narrowed to 8 bits,
  // so `a` must fit a signed byte.
  ActionResult press(Tag tag, int a = 0, int b = 0) {
    return apply_settings_action({tag, static_cast<std::int8_t>(a), static_cast<std::uint8_t>(b)},
                                 {settings, bindings, open, page, rebinding, choices, 1.0f, recommended});
  }
};

TEST(SettingsSteps, SnapToTheirGridsAndRanges) {
  float v = 0.6f;
  // Six steps of 0.1 from 0.6. Plain float subtraction can leave a tiny remainder, so the exact
  // comparison below holds only if each step lands on the grid.
  for (int i = 0; i < 6; ++i) v = step_volume(v, -1);
  EXPECT_EQ(v, 0.0f);  // exactly: "0%" must mean silence
  EXPECT_EQ(step_volume(1.0f, +1), 1.0f);
  EXPECT_FLOAT_EQ(step_volume(0.7f, +1), 0.8f);
  // A value off the grid is brought onto it: 1.07 goes to 1.10, not to 1.12.
  EXPECT_FLOAT_EQ(step_ui_scale(1.07f, +1), 1.10f);
  EXPECT_FLOAT_EQ(step_ui_scale(1.0f, +1), 1.05f);
  EXPECT_FLOAT_EQ(step_ui_scale(2.5f, +1), 2.5f);
  EXPECT_FLOAT_EQ(step_ui_scale(0.6f, -1), 0.6f);
  // The first argument picks the control, and each has its own range: number 4 stops at 0 and 0.9,
  // while number 3 does not go below 0.05.
  EXPECT_FLOAT_EQ(step_control(0, 3.0f, +1), 3.0f);
  EXPECT_FLOAT_EQ(step_control(1, 0.25f, -1), 0.25f);
  EXPECT_FLOAT_EQ(step_control(3, 0.05f, -1), 0.05f);
  EXPECT_FLOAT_EQ(step_control(4, 0.0f, -1), 0.0f);
  EXPECT_FLOAT_EQ(step_control(4, 0.9f, +1), 0.9f);
}

TEST(SettingsActions, PresetsFollowTheKnobs) {
  Screen s;
  net::apply_preset(s.settings.graphics, net::GraphicsPreset::High);
  // One step up on knob 0 leaves High's values, so the preset turns Custom. Stepping back matches
  // them again and the name returns without being chosen.
  EXPECT_TRUE(s.press(Tag::Quality, +1, 0).save);
  EXPECT_EQ(s.settings.graphics.foliage, 4);
  EXPECT_EQ(s.settings.graphics.preset, net::GraphicsPreset::Custom);
  s.press(Tag::Quality, -1, 0);
  EXPECT_EQ(s.settings.graphics.preset, net::GraphicsPreset::High);
  net::apply_preset(s.settings.graphics, net::GraphicsPreset::Low);
  // This flag does not count towards the preset, so Low stays Low after the toggle.
  s.press(Tag::ToggleFlag, 2);
  EXPECT_EQ(s.settings.graphics.preset, net::GraphicsPreset::Low);
  // The recommendation comes from the hardware survey: a software renderer's Potato.
  s.recommended = net::GraphicsPreset::Potato;
  // Read just before the press, so the check compares with the current value whatever the earlier
  // steps did to it.
  const bool vsync = s.settings.graphics.vsync;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(s.press(Tag::UseRecommended).save);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[gfx] preset consigliato applicato: Potato"),
            std::string::npos);
  EXPECT_EQ(s.settings.graphics.preset, net::GraphicsPreset::Potato);
  EXPECT_EQ(s.settings.graphics.foliage, 0);
  EXPECT_EQ(s.settings.graphics.vsync, vsync);  // not part of a preset
  // One drop-down at a time; choosing closes it and saves even out of range.
  s.press(Tag::ToggleChoice, 0);
  s.press(Tag::ToggleChoice, 1);
  EXPECT_EQ(s.open.kind, 1);
  // Index 3 points past the empty list: the resolution stays unset, yet the drop-down closes and a
  // save is asked for.
  auto r = s.press(Tag::Choose, 3, static_cast<int>(ChoiceKind::Resolution));
  EXPECT_TRUE(r.save);
  EXPECT_EQ(s.open.kind, kNoChoice);
  EXPECT_FALSE(s.settings.graphics.resolution);
}

TEST(SettingsActions, PagesBackAndBindings) {
  Screen s;
  s.press(Tag::Page, static_cast<int>(Page::Graphics));
  // Back has two stages: from a sub-page it returns to page 0, and only from page 0 does it close
  // the screen.
  EXPECT_FALSE(s.press(Tag::Back).closed);
  EXPECT_EQ(s.page.page, 0);
  EXPECT_TRUE(s.press(Tag::Back).closed);
  s.press(Tag::Rebind, static_cast<int>(InputAction::Chat), 1);
  EXPECT_EQ(s.rebinding.action, InputAction::Chat);
  EXPECT_EQ(s.rebinding.slot, 1);
  // Rebind only notes which slot is waiting, so the new key is set by hand here and copied into
  // the stored settings. The reset must then undo both: the live table and the stored list.
  input::set_binding(s.bindings, InputAction::Chat, false, InputBinding::key_of(engine::KeyCode::F2));
  s.settings.controls.bindings = input::bindings_to_settings(s.bindings);
  s.press(Tag::ResetAction, static_cast<int>(InputAction::Chat));
  EXPECT_TRUE(s.settings.controls.bindings.empty());
  EXPECT_EQ(s.bindings.map.at(InputAction::Chat), input::default_list(InputAction::Chat));
}

TEST(SettingsLabels, ValuesAndChoices) {
  net::ControlsConfig c;
  c.pan_speed = 0.25f;
  c.zoom_speed = 3.0f;
  c.deadzone = 0.15f;
  c.zoom_smoothing = 0.0f;
  EXPECT_EQ(control_value_text(0, c), "0.25×");
  EXPECT_EQ(control_value_text(1, c), "3.00×");
  EXPECT_EQ(control_value_text(3, c), "15%");
  // Zero smoothing reads as a word, while other values are percentages: 0.3 gives 30%.
  EXPECT_EQ(control_value_text(4, c), "Off");
  c.zoom_smoothing = 0.3f;
  EXPECT_EQ(control_value_text(4, c), "30%");
  EXPECT_EQ(volume_text(0.7f), "70%");
  // The name of level 0 depends on the knob.
  EXPECT_EQ(knob_level_name(8, 0), "Off");
  EXPECT_EQ(knob_level_name(0, 0), "Potato");
  EXPECT_EQ(resolution_choices(1920, 1080).size(), 5u);
  EXPECT_EQ(resolution_choices(3440, 1440).size(), 8u);
  EXPECT_EQ(resolution_choices(1024, 768).size(), 1u);
  ResolutionChoices choices{resolution_choices(1920, 1080)};
  net::Settings s;
  // This size is not among the choices, so the label and the selected option both fall back to
  // Native, option 0.
  s.graphics.resolution = std::pair<std::uint32_t, std::uint32_t>(1280, 1024);
  EXPECT_EQ(choice_value_text(ChoiceKind::Resolution, s, choices), "Native");
  EXPECT_EQ(current_option(ChoiceKind::Resolution, s, choices), 0);
  s.graphics.preset = net::GraphicsPreset::Custom;
  EXPECT_EQ(choice_value_text(ChoiceKind::Preset, s, choices), "Custom");
  // Custom has a label but is no option to pick, so nothing is marked as current.
  EXPECT_FALSE(current_option(ChoiceKind::Preset, s, choices));
  EXPECT_EQ(option_texts(ChoiceKind::Resolution, ResolutionChoices{}), std::vector<std::string>{"Native"});
}

TEST(BindingBoxes, TextsAndConflicts) {
  const input::Bindings b = input::default_bindings();
  // Slot 0 is the keyboard side and slot 1 the pad side. The glyph style decides the pad symbol,
  // and a slot without a binding shows a dash.
  EXPECT_EQ(binding_box_text(b, InputAction::PanForward, 0, input::GlyphStyle::Xbox), "KB  W / ↑");
  EXPECT_EQ(binding_box_text(b, InputAction::Select, 1, input::GlyphStyle::PlayStation), "PAD  ✕");
  EXPECT_EQ(binding_box_text(b, InputAction::Screenshot, 1, input::GlyphStyle::Xbox), "PAD  —");
  // A conflict is seen from both ends: each of the two actions names the other.
  EXPECT_EQ(next_conflicting_action(b, InputAction::PanForward, 0), InputAction::UiUp);
  EXPECT_EQ(next_conflicting_action(b, InputAction::UiUp, 0), InputAction::PanForward);
  EXPECT_EQ(next_conflicting_action(b, InputAction::Select, 1), InputAction::UiAccept);
  EXPECT_FALSE(next_conflicting_action(b, InputAction::Stop, 0));
}

TEST(BindingGroups, DisplayOrder) {
  const auto groups = binding_groups();
  // Stops the test before the indexing below if the groups are fewer.
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(groups[2].second.front(), InputAction::Command);
  EXPECT_EQ(groups[3].second.front(), InputAction::Warehouse);
  EXPECT_EQ(groups[3].second.back(), InputAction::RotateGhostRight);
  std::size_t total = 0;
  for (const auto& g : groups) total += g.second.size();
  // An action added to the enum but left out of the groups makes this sum fall short.
  EXPECT_EQ(total, input::kInputActionCount);
}

TEST(RebindCapture, TakesWhatTheSlotAccepts) {
  engine::ButtonInput<engine::KeyCode> keys;
  engine::ButtonInput<engine::MouseButton> mouse;
  engine::Gamepads pads;
  // Holds pointers to the devices, so later presses are seen without building it again.
  CaptureInput in{&keys, &mouse, &pads, 0.0f, 0.1f};
  mouse.press(engine::MouseButton::Left);
  EXPECT_FALSE(captured_binding(0, in));  // the click that opened the capture
  // The button is still the same press; only the time since the start has changed.
  in.since_start = 0.5f;
  EXPECT_EQ(captured_binding(0, in), InputBinding::mouse_of(engine::MouseButton::Left));
  mouse.clear();
  keys.press(engine::KeyCode::F20);
  EXPECT_FALSE(captured_binding(0, in));  // outside the key table
  // F20 is still down too: a key that cannot be bound is passed over and does not block F12.
  keys.press(engine::KeyCode::F12);
  EXPECT_EQ(captured_binding(0, in), InputBinding::key_of(engine::KeyCode::F12));
  keys.clear();
  in.wheel = -1.0f;
  EXPECT_EQ(captured_binding(0, in), InputBinding::wheel_of(input::WheelDirection::Down));
  pads.pads.push_back({});
  // The wheel is still at -1, but slot 1 ignores it. A stick at 0.7 is not far enough to count,
  // while full deflection is.
  pads.pads[0].axes[2] = -0.7f;
  EXPECT_FALSE(captured_binding(1, in));
  pads.pads[0].axes[2] = -1.0f;
  EXPECT_EQ(captured_binding(1, in), InputBinding::axis_of(input::PadAxis::RightStickX, true));
  // Back to the centre, or the stick could answer in place of the button.
  pads.pads[0].axes[2] = 0.0f;
  pads.pads[0].buttons.press(engine::GamepadButton::South);
  // The pad has its opening delay as well: the same press is refused at 0.2 and taken at 0.4.
  in.since_start = 0.2f;
  EXPECT_FALSE(captured_binding(1, in));
  in.since_start = 0.4f;
  EXPECT_EQ(captured_binding(1, in), InputBinding::pad_of(input::PadButton::South));
}

}  // namespace
}  // namespace quarn::game::settings_ui
