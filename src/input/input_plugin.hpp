#pragma once
// The input layer: samples the devices once per frame into `InputState`
// (PreUpdate, set `InputSet`, after the engine's input systems), follows the
// gamepads, keeps `Bindings` in step with the settings, shows or hides the
// cursor, and settles `TextCapture` at the end of the frame.

#include "input/config.hpp"
#include "input/device.hpp"
#include "input/input_state.hpp"
#include "settings/settings.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::input {

struct InputSet {};

// True while a text line (the chat's, the console's) takes the keyboard:
// keyboard bindings are muted from the next frame's sampling on.
struct TextCapture {
  bool on = false;
};

// True while a menu's entry field has the focus: like the chat line it holds
// the keyboard (the console key types into it instead of opening the console).
struct TextFieldFocus {
  bool on = false;
};

// True while a feature's own typed line (the chat's) is open: the feature
// keeps it up to date by the end of PostUpdate.
struct TypedLineOpen {
  bool on = false;
};

// The scheme at start: the setting when it names one, else QUARN_INPUT
// ("gamepad"/"pad", "mouse"/"kbm"), else the gamepad on a Steam Deck.
InputScheme initial_scheme(net::InputScheme setting, const std::optional<std::string>& env, Platform platform);

void sync_bindings(engine::Res<net::Settings> settings, engine::ResMut<Bindings> bindings);
void read_input(engine::ResMut<InputState> state, engine::Res<Bindings> bindings, engine::Res<net::Settings> settings,
                engine::Res<PadInfo> pad, engine::Res<PlatformInfo> platform, engine::Res<engine::Time> time,
                engine::Res<engine::ButtonInput<engine::KeyCode>> keys, engine::Res<TextCapture> capture,
                engine::Res<engine::ButtonInput<engine::MouseButton>> mouse,
                engine::Res<engine::AccumulatedMouseScroll> scroll,
                engine::Res<engine::AccumulatedMouseMotion> motion, engine::MessageReader<engine::PinchGesture> pinch,
                engine::Res<engine::Gamepads> pads,
                engine::Query<engine::Window, engine::With<engine::PrimaryWindow>> windows);
void apply_cursor(engine::Res<InputState> state, engine::Query<engine::Mut<engine::Window>> windows);

struct InputPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::input
