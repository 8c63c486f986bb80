/*
 * Turns key events into console edits and commands, sends the messages they give and redraws the
 * strip in one chained run of Update systems, so a line entered this frame is delivered and shown
 * in the same frame. ConsoleState is the shared state: open flag, typed text, reply lines and
 * pending click. ConsoleOutbox only carries messages from the input step to the delivery step. A
 * pending click is resolved earlier, in PreUpdate, by casting a ray from the camera through the
 * pointer.
 */
#include "dev/console/console_plugin.hpp"

#include <cmath>

#include <fmt/format.h>

#include "dev/console/console_commands.hpp"
#include "dev/console/console_line.hpp"
#include "flow/settings_ui/settings_ui_types.hpp"
#include "gameplay/chat/chat_types.hpp"
#include "gameplay/units/pad_crosshair.hpp"
#include "input/config.hpp"
#include "input/input_plugin.hpp"
#include "shared/app_state.hpp"
#include "shared/session.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/state.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::console {
namespace {

namespace ui = engine::ui;
using input::InputAction;

std::uint8_t role_of(const std::optional<engine::Res<game::Session>>& session) { return session ? (*session)->role : 0; }

void setup_console_ui(engine::Commands commands) {
  ui::Node root;
  root.position_type = ui::PositionType::Absolute;
  root.left = ui::px(0);
  root.right = ui::px(0);
  root.bottom = ui::px(0);
  root.padding = ui::UiRect::all(ui::px(8));
  commands
      .spawn(root, ConsoleRoot{}, ui::PassThrough{}, ui::GlobalZIndex{1000},
             ui::BackgroundColor{ui::Color::srgba(0.0f, 0.0f, 0.0f, 0.72f)}, engine::Visibility::Hidden)
      .with_children([](engine::ChildSpawner& c) {
        c.spawn(ui::Node{}, ui::PassThrough{}, ConsoleTextTag{},
                ui::Text{"", 14.0f, ui::Color::srgba(0.6f, 1.0f, 0.7f, 0.95f)});
      });
}

// The messages of the lines run this frame, written by deliver_console_messages.
struct ConsoleOutbox {
  std::vector<ConsoleMessage> messages;
};

void console_input(engine::MessageReader<engine::KeyboardInput> keys, engine::ResMut<ConsoleState> state,
                   engine::Res<ConsoleRegistry> registry, engine::ResMut<ConsoleOutbox> outbox,
                   std::optional<engine::Res<input::Bindings>> bindings,
                   std::optional<engine::Res<input::TextFieldFocus>> field,
                   std::optional<engine::Res<game::Session>> session,
                   std::optional<engine::Res<game::settings_ui::Rebinding>> rebinding,
                   std::optional<engine::Res<chat::ChatUi>> chat) {
  // The reader is emptied, not just left, or keys pressed while rebinding would be read as console
  // typing on a later frame.
  if (rebinding && (*rebinding)->action) {
    keys.clear();  // a binding box being set owns the keys
    return;
  }
  const std::uint8_t role = role_of(session);
  const bool typing = (field && (*field)->on) || (chat && (*chat)->typing);
  // Without a Bindings resource the default keys apply. A null list means no key toggles by code,
  // though a typed backslash or bar still gets through below.
  const std::vector<input::InputBinding>* console_keys =
      bindings ? (*bindings)->find(InputAction::Console) : &input::default_list(InputAction::Console);
  // Compared after the loop, so that reply_opens is set only when this frame's keys queued a
  // message, not for typing, refusals or usage lines.
  const std::size_t before = outbox.read().messages.size();
  for (const engine::KeyboardInput& k : keys.read()) {
    bool toggle = false;
    if (console_keys) {
      for (const input::InputBinding& b : *console_keys) {
        toggle = toggle || (b.kind == input::InputBinding::Kind::Key && b.key == k.key_code);
      }
    }
    if (k.state != engine::ButtonState::Pressed) continue;
    // While closed, only a toggle key or a typed backslash or bar goes on to console_key. Ordinary
    // game keys stop here, before the state is taken mutably, since update_console_ui redraws on a
    // changed state.
    if (!state.read().open && !toggle && k.logical_key.text != "\\" && k.logical_key.text != "|") continue;
    console_key(*registry, *state, k, toggle, typing, role, outbox->messages);
  }
  if (outbox.read().messages.size() > before) state->reply_opens = true;
}

// Each message goes out as its own feature's message type.
void deliver_console_messages(engine::World& world) {
  auto& outbox = world.resource_mut<ConsoleOutbox>();
  if (outbox.messages.empty()) return;
  // The batch is moved out before the first write, because write gets the whole world and could
  // otherwise touch the list being walked.
  std::vector<ConsoleMessage> messages = std::exchange(outbox.messages, {});
  for (ConsoleMessage& m : messages) std::move(m).write(world);
}

void console_targeting(engine::ResMut<ConsoleState> state, std::optional<engine::ResMut<input::InputState>> input,
                       engine::MessageWriter<SpawnClicked> spawns, engine::MessageWriter<CoordsClicked> coords,
                       engine::Query<engine::render::Camera3d, engine::GlobalTransform> cameras,
                       engine::Query<engine::Window, engine::With<engine::PrimaryWindow>> windows) {
  if (!state.read().pending || !input || (*input).read().just_pressed.empty()) return;
  input::InputState& in = **input;
  if (in.pressed_now(InputAction::Cancel) || in.pressed_now(InputAction::Command)) {
    // The press belongs to the pending command: it neither pauses nor deselects nor orders.
    in.consume(InputAction::Cancel);
    in.consume(InputAction::Command);
    in.consume(InputAction::PauseMenu);
    in.consume(InputAction::UiBack);
    state->pending.reset();
    return;
  }
  if (!in.pressed_now(InputAction::Select)) return;
  // Consumed before the ray is tried: a click that misses the planet is still swallowed, and the
  // command stays pending for another click.
  in.consume(InputAction::Select);
  in.consume(InputAction::UiAccept);
  auto cam = cameras.first();
  auto window = windows.first();
  if (!cam || !window || !in.pointer_valid) return;
  const auto& [camera3d, global] = *cam;
  engine::render::Camera view = camera3d.camera;
  view.world_from_view = glm::mat4(global.compute_matrix());
  const engine::Window& w = *window;
  auto ray = engine::render::viewport_to_world(view, {w.width(), w.height()}, in.pointer);
  if (!ray) return;
  auto point = sea_level_point(glm::dvec3(ray->origin), glm::dvec3(ray->direction));
  if (!point) return;
  // `spawn` points into the pending value, so the reset has to come after the write.
  if (const auto* spawn = std::get_if<PendingTarget::Spawn>(&state.read().pending->value)) {
    spawns.write({spawn->kind, spawn->count, *point});
  } else {
    coords.write({*point});
  }
  state->pending.reset();
}

// A command waiting for a click belongs to the world it was typed in.
void forget_pending_outside_world(engine::ResMut<ConsoleState> state,
                                  std::optional<engine::Res<engine::State<game::AppState>>> app_state,
                                  engine::Local<bool> was_world) {
  // A missing app state counts as outside. Only the step out of a world clears the click; moving
  // between two world states keeps it.
  const bool world = app_state && game::is_world_state((*app_state)->get());
  if (*was_world && !world && state.read().pending) state->pending.reset();
  *was_world = world;
}

void update_console_ui(engine::Res<ConsoleState> state, engine::Res<ConsoleRegistry> registry,
                       std::optional<engine::Res<game::Session>> session,
                       engine::Query<engine::Mut<engine::Visibility>, engine::With<ConsoleRoot>> roots,
                       engine::Query<engine::Mut<ui::Text>, engine::With<ConsoleTextTag>> texts) {
  if (!state.is_changed()) return;
  for (auto v : roots) v.set_if_neq(state->open ? engine::Visibility::Visible : engine::Visibility::Hidden);
  if (!state->open) return;
  std::string text = console_text(*registry, *state, role_of(session));
  for (auto t : texts) {
    if (t.read().value != text) t->value = text;
  }
}

}  // namespace

std::optional<glm::dvec3> sea_level_point(const glm::dvec3& origin, const glm::dvec3& direction) {
  const double len = glm::length(direction);
  // Written as a negation so that a NaN length fails too.
  if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
  const glm::dvec3 d = direction / len;
  const double b = glm::dot(d, origin);
  // Solves |origin + t·d|² = 12742² for t, 12742² being 162358564. From (0, 0, 30000) looking down
  // -z: b = -30000, c = 737641436, disc = 162358564, so t = 30000 - 12742 = 17258 and the hit (0,
  // 0, 12742) is returned as (0, 0, 1).
  const double c = glm::dot(origin, origin) - 162358564.0;
  const double disc = b * b - c;
  if (disc < 0.0) return std::nullopt;
  // The smaller root is the near side. From inside the sphere it is negative, so that gives no
  // point either.
  const double t = -b - std::sqrt(disc);
  if (t <= 0.0) return std::nullopt;
  return glm::normalize(origin + t * d);
}

// Lines "> /sky dome" and "ok" with "/s" typed by a user give four rows: the two lines, "> /s_",
// then "  /sky   /stats".
std::string console_text(const ConsoleRegistry& registry, const ConsoleState& state, std::uint8_t role) {
  std::string text;
  for (std::size_t i = 0; i < state.lines.size(); ++i) {
    if (i) text += '\n';
    text += state.lines[i];
  }
  if (!text.empty()) text += '\n';
  text += fmt::format("> {}_", state.input);
  const std::vector<std::string_view> hints = hint_words(registry, state.input, role);
  if (!hints.empty()) {
    text += "\n  ";
    for (std::size_t i = 0; i < hints.size(); ++i) {
      if (i) text += "   ";
      text += hints[i];
    }
  }
  return text;
}

void ConsolePlugin::build(engine::App& app) const {
  app.init_resource<ConsoleState>();
  app.init_resource<ConsoleRegistry>();
  app.init_resource<ConsoleOutbox>();
  app.add_message<SpawnClicked>();
  app.add_message<CoordsClicked>();
  add_console_own_commands(app);
  app.add_systems(engine::Startup, setup_console_ui);
  app.add_systems(engine::PreUpdate, engine::systems(console_targeting).after<input::PadPointerSet>());
  // The order matters: the outbox is filled before it is delivered, and the strip is drawn last so
  // it shows the frame's final state. Running before the settings systems lets console_input check
  // Rebinding before they can change it, so the key that ends a rebinding is not also typed here.
  app.add_systems(engine::Update,
                  engine::chain(console_input, deliver_console_messages, forget_pending_outside_world, update_console_ui)
                      .before<game::settings_ui::SettingsSystems>());
}

}  // namespace quarn::plugins::console
