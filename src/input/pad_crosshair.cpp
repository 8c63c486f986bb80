/*
 * Draws the gamepad pointer over the world and keeps the selection circle that grows while select
 * is held. Three hidden nodes are spawned once at startup, then two systems run each frame. The
 * first, in PreUpdate, steps the shared PadRadius from the fresh InputState; the second, in
 * Update, reads that radius with the pointer and PadTarget to move, size and show the nodes. The
 * stepping itself is a function without engine access, so it can be driven frame by frame.
 */
#include "input/pad_crosshair.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "game/app_state.hpp"
#include "game/game_plugin.hpp"
#include "input/input_plugin.hpp"
#include "quarn/engine/state.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/visuals.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::input {
namespace {

namespace ui = engine::ui;

void spawn_overlay(engine::Commands commands) {
  auto node = [](float size, float border) {
    ui::Node n;
    n.position_type = ui::PositionType::Absolute;
    n.width = n.height = ui::px(size);
    n.border = ui::UiRect::all(ui::px(border));
    return n;
  };
  const ui::BorderRadius round = ui::BorderRadius::all(ui::percent(50));
  // These sizes only hold until the first update: update_overlay writes 18 and 44 again and uses
  // their halves, 9 and 22, to centre the nodes. The z indices 50, 49 and 48 stack crosshair over
  // ring over circle.
  commands.spawn(node(18, 2), Crosshair{}, ui::PassThrough{}, round, ui::GlobalZIndex{50},
                 ui::BorderColor{ui::Color::srgba(1, 1, 1, 0.85f)},
                 ui::BackgroundColor{ui::Color::srgba(0, 0, 0, 0.25f)}, engine::Visibility::Hidden);
  commands.spawn(node(44, 2), TargetRing{}, ui::PassThrough{}, round, ui::GlobalZIndex{49},
                 ui::BorderColor{ui::Color::srgba(0.4f, 1.0f, 0.55f, 0.95f)}, engine::Visibility::Hidden);
  commands.spawn(node(0, 1.5f), RadiusCircle{}, ui::PassThrough{}, round, ui::GlobalZIndex{48},
                 ui::BorderColor{ui::Color::srgba(0.4f, 1.0f, 0.5f, 0.9f)},
                 ui::BackgroundColor{ui::Color::srgba(0.3f, 1.0f, 0.5f, 0.08f)}, engine::Visibility::Hidden);
}

void radius_select(engine::Res<InputState> input, engine::ResMut<PadRadius> radius, engine::Res<engine::Time> time,
                   engine::Query<engine::Window, engine::With<engine::PrimaryWindow>> windows) {
  std::optional<glm::vec2> size;
  // Without a primary window the size stays empty, and step_radius falls back to its fixed cap.
  if (auto w = windows.first()) size = glm::vec2((*w).width(), (*w).height());
  PadRadius r = *radius;
  step_radius(r, *input, time->delta_secs(), size);
  // Selecting the own units inside a released circle belongs to the units'
  // selection, which reads PadRadius; here only the circle is kept.
  if (!(r.radius == radius.read().radius && r.active == radius.read().active && r.held == radius.read().held)) {
    *radius = r;
  }
}

template <typename Marker>
void place(engine::Query<engine::Mut<ui::Node>, engine::Mut<engine::Visibility>, engine::With<Marker>>& q,
           glm::vec2 top_left, float size, bool shown) {
  // Acts only when exactly one node carries the marker; with none or several, nothing is moved.
  if (q.count() != 1) return;
  auto [node, visibility] = *q.first();
  // Starts from the current node, so the border and absolute position given at spawn survive.
  ui::Node n = node.read();
  n.left = ui::px(top_left.x);
  n.top = ui::px(top_left.y);
  n.width = n.height = ui::px(size);
  node.set_if_neq(n);
  visibility.set_if_neq(shown ? engine::Visibility::Visible : engine::Visibility::Hidden);
}

void update_overlay(engine::Res<InputState> input, engine::Res<PadRadius> radius, engine::Res<PadTarget> target,
                    std::optional<engine::Res<engine::State<game::AppState>>> state,
                    std::optional<engine::Res<game::UiModal>> modal, std::optional<engine::Res<ui::UiScale>> scale,
                    engine::Query<engine::Mut<ui::Node>, engine::Mut<engine::Visibility>, engine::With<Crosshair>> cross,
                    engine::Query<engine::Mut<ui::Node>, engine::Mut<engine::Visibility>, engine::With<TargetRing>> ring,
                    engine::Query<engine::Mut<ui::Node>, engine::Mut<engine::Visibility>, engine::With<RadiusCircle>>
                        circle) {
  // A missing state resource hides the overlay, while a missing modal resource counts as no modal
  // open.
  const bool shown = state && game::is_world_state((*state)->get()) && input->scheme == InputScheme::Gamepad &&
                     input->virtual_pointer && !(modal && (*modal)->open);
  // Logical pixels to interface pixels.
  const float k = scale && (*scale)->value > 0.0f && std::isfinite((*scale)->value) ? 1.0f / (*scale)->value : 1.0f;
  const glm::vec2 p = input->pointer_valid ? input->pointer : glm::vec2(0.0f);
  // At interface scale 2, k is 0.5: a pointer at (640, 360) puts the corner at (315.5, 175.5) with
  // a size of 9.
  place(cross, (p - 9.0f) * k, 18.0f * k, shown);
  const glm::vec2 c = target->screen_pos.value_or(p);
  // The ring gives way to the circle once the radius is armed.
  place(ring, (c - 22.0f) * k, 44.0f * k, shown && target->unit.has_value() && !radius->active);
  place(circle, (p - radius->radius) * k, 2.0f * radius->radius * k, shown && radius->active);
}

}  // namespace

std::optional<float> step_radius(PadRadius& r, const InputState& input, float dt,
                                 std::optional<glm::vec2> logical_window) {
  // Leaving the gamepad scheme drops a running hold without returning a radius, so nothing gets
  // selected by it.
  if (input.scheme != InputScheme::Gamepad) {
    if (r.held || r.active) r = PadRadius{};
    return std::nullopt;
  }
  if (input.pressed_now(InputAction::Select)) r = PadRadius{0.0f, false, true};
  if (r.held && input.is_active(InputAction::Select)) {
    // A 1280 × 720 window caps the radius at 0.45 × 720 = 324.
    const float cap = logical_window ? 0.45f * std::min(logical_window->x, logical_window->y) : 400.0f;
    // The pan already includes the pan speed setting, so growth follows it. A pan of length 1 at
    // 60 frames a second adds 7 pixels a frame and arms on the fourth, at 28. A negative or
    // non-finite dt adds nothing.
    const float grow = glm::length(input.pan) * 420.0f * (std::isfinite(dt) ? std::max(dt, 0.0f) : 0.0f);
    r.radius = std::min(r.radius + grow, cap);
    r.active = r.radius >= kRadiusArmed;
  }
  if (input.released_now(InputAction::Select)) {
    // Copied before the reset, because the release must both clear the hold and report its radius.
    const PadRadius was = r;
    r = PadRadius{};
    if (was.active) return was.radius;
  }
  return std::nullopt;
}

void add_crosshair_systems(engine::App& app) {
  app.add_systems(engine::Startup, spawn_overlay);
  // Runs after the input set so that press and release are those of this frame.
  app.add_systems(engine::PreUpdate, engine::systems(radius_select).after<InputSet>());
  app.add_systems(engine::Update, update_overlay);
}

}  // namespace quarn::input
