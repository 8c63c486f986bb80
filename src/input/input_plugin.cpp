/*
 * Registers the input layer's resources and systems and hands each frame's device readings to
 * sample_input. At the start of a frame the pads and bindings are brought up to date, then the
 * devices are sampled into InputState and the cursor follows it. Console binds are applied later
 * in the frame, and text capture is settled last, so both affect the next frame's sampling.
 * TextCapture links the two ends: written at the end of one frame, read by read_input in the next.
 */
#include "input/input_plugin.hpp"

#include "input/console_bind.hpp"
#include "input/pad_nav.hpp"
#include "input/sampling.hpp"
#include "shared/console_types.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"

namespace quarn::input {

// An environment value other than the four listed is ignored: with the setting on Auto, "pad"
// gives Gamepad on a desktop, while "keyboard" falls through to the platform's choice.
InputScheme initial_scheme(net::InputScheme setting, const std::optional<std::string>& env, Platform platform) {
  if (setting == net::InputScheme::KeyboardMouse) return InputScheme::KeyboardMouse;
  if (setting == net::InputScheme::Gamepad) return InputScheme::Gamepad;
  if (env) {
    if (*env == "gamepad" || *env == "pad") return InputScheme::Gamepad;
    if (*env == "mouse" || *env == "kbm") return InputScheme::KeyboardMouse;
  }
  return platform == Platform::SteamDeck ? InputScheme::Gamepad : InputScheme::KeyboardMouse;
}

void sync_bindings(engine::Res<net::Settings> settings, engine::ResMut<Bindings> bindings) {
  // The assignment below replaces the whole set, so it runs only after a settings change, and a
  // live binding that was not stored in the settings does not survive it.
  if (!settings.is_changed()) return;
  *bindings = bindings_from_settings(settings->controls.bindings);
}

void read_input(engine::ResMut<InputState> state, engine::Res<Bindings> bindings, engine::Res<net::Settings> settings,
                engine::Res<PadInfo> pad, engine::Res<PlatformInfo> platform, engine::Res<engine::Time> time,
                engine::Res<engine::ButtonInput<engine::KeyCode>> keys, engine::Res<TextCapture> capture,
                engine::Res<engine::ButtonInput<engine::MouseButton>> mouse,
                engine::Res<engine::AccumulatedMouseScroll> scroll,
                engine::Res<engine::AccumulatedMouseMotion> motion, engine::MessageReader<engine::PinchGesture> pinch,
                engine::Res<engine::Gamepads> pads,
                engine::Query<engine::Window, engine::With<engine::PrimaryWindow>> windows) {
  // The frame borrows the key, mouse and pad resources by address, so it must not be kept beyond
  // this call.
  DeviceFrame frame;
  frame.keys = &*keys;
  frame.mouse = &*mouse;
  frame.pads = &*pads;
  frame.scroll = *scroll;
  frame.motion = motion->delta;
  frame.motion_while_held = motion->while_held;
  // Several pinch messages can arrive in one frame; their deltas add up, so 0.1 and 0.05
  // contribute 0.15.
  for (const engine::PinchGesture& g : pinch.read()) frame.pinch += g.delta;
  // Without a primary window the frame's window sample is left as it was constructed.
  if (auto w = windows.first()) {
    const engine::Window& win = *w;
    frame.window = WindowSample{
        .physical_size = {static_cast<float>(win.resolution.physical_width),
                          static_cast<float>(win.resolution.physical_height)},
        .scale = win.scale_factor(),
        .physical_cursor = win.physical_cursor_position,
    };
  }
  frame.elapsed = time->elapsed;
  frame.text_capture = capture->on;
  sample_input(*state, frame, *bindings, settings->controls, *pad, platform->platform);
}

void apply_cursor(engine::Res<InputState> state, engine::Query<engine::Mut<engine::Window>> windows) {
  for (auto w : windows) {
    // Compares through read() and writes only on a difference, so an unchanged window is not
    // written each frame. This covers every window, not just the primary one.
    if (w.read().cursor.visible != state->cursor_visible) w->cursor.visible = state->cursor_visible;
  }
}

namespace {

void sync_text_capture(engine::Res<plugins::console::ConsoleState> console, engine::Res<TextFieldFocus> field,
                       engine::Res<TypedLineOpen> line, engine::ResMut<TextCapture> capture) {
  // Any one of the three is enough, so closing the console while a menu field has the focus keeps
  // the keyboard captured.
  const bool on = console->open || field->on || line->on;
  if (capture.read().on != on) capture->on = on;
}

// The window takes typed text (and an input method may compose) only while a
// text line holds the keyboard; otherwise letters stay game keys.
void sync_text_input(engine::Res<TextCapture> capture, engine::ResMut<engine::TextInput> text) {
  if (text.read().active != capture->on) text->active = capture->on;
}

}  // namespace

void InputPlugin::build(engine::App& app) const {
  const Platform platform = detect_platform(PlatformProbe::system());
  core::tagged("input", "piattaforma: {}", platform_name(platform));
  // Null when no settings were inserted before this plugin. The scheme then resolves as Auto, the
  // bindings are the defaults, and default settings are inserted below for the systems that take
  // them.
  const net::Settings* settings = app.world().get_resource<net::Settings>();
  const InputScheme scheme = initial_scheme(settings ? settings->controls.scheme : net::InputScheme::Auto,
                                            core::env_string("QUARN_INPUT"), platform);
  Bindings bindings = settings ? bindings_from_settings(settings->controls.bindings) : default_bindings();
  if (!settings) app.insert_resource(net::Settings{});
  app.insert_resource(PlatformInfo{platform});
  app.insert_resource(std::move(bindings));
  InputState state;
  state.platform = platform;
  // The same result choose_glyphs gives for Auto with no pad connected, which is the state PadInfo
  // starts in.
  state.glyphs = platform == Platform::SteamDeck ? GlyphStyle::SteamDeck : GlyphStyle::Xbox;
  state.scheme = scheme;
  state.virtual_pointer = scheme == InputScheme::Gamepad;
  app.insert_resource(std::move(state));
  app.insert_resource(PadInfo{});
  app.insert_resource(TextCapture{});
  app.insert_resource(TextFieldFocus{});
  app.init_resource<TypedLineOpen>();
  app.init_resource<plugins::console::ConsoleState>();
  add_input_console_commands(app);
  app.configure_sets(engine::PreUpdate, engine::set<InputSet>().after<engine::InputSystems>());
  // The order matters: sampling needs this frame's pad and bindings, and the cursor follows the
  // visibility held in InputState once sampling is done.
  app.add_systems(engine::PreUpdate,
                  engine::chain(track_pads, sync_bindings, read_input, apply_cursor).in_set<InputSet>());
  // Sampling has already run by Update, so a new binding first takes effect in the next frame.
  app.add_systems(engine::Update, apply_console_bind);
  // Runs after PostUpdate, by whose end features have updated TypedLineOpen. Chained so that text
  // input follows the capture value of this frame, not the previous one.
  app.add_systems(engine::Last, engine::chain(sync_text_capture, sync_text_input));
  app.add_plugins(PadNavPlugin{});
}

}  // namespace quarn::input
