/*
 * Lets a gamepad player target and select their own units with a pointer on the screen, and draws
 * the matching overlay. Each frame in PreUpdate, snap_pointer picks the unit nearest the pointer
 * and may move the pointer onto it, then radius_select advances the hold and turns a released
 * circle into a selection. Both get their candidates from own_units_on_screen, which leaves out
 * units behind the planet. The results pass through the shared PadTarget, PadRadius and InputState
 * resources to update_overlay, which runs later in Update and moves the three nodes spawned at
 * startup.
 */
#include "gameplay/units/pad_crosshair.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "gameplay/ambient_audio/ambient_audio_types.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "input/input_plugin.hpp"
#include "shared/app_state.hpp"
#include "shared/session.hpp"
#include "shared/ui_modal.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/engine/render/camera.hpp"
#include "quarn/engine/render/render_plugin.hpp"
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

using CameraQuery = engine::Query<engine::render::Camera3d, engine::GlobalTransform>;
using WindowQuery = engine::Query<engine::Window, engine::With<engine::PrimaryWindow>>;
using UnitQuery = engine::Query<engine::Entity, plugins::units::Unit, engine::Transform,
                                engine::Has<game::units::Selected>>;

// The player's own units where the first 3-D camera shows them (logical
// pixels); empty without a player, a camera or a window.
struct OnScreen {
  // Parallel to `screens`: the same index in both vectors means the same unit, so they must grow
  // together.
  std::vector<engine::Entity> units;
  std::vector<glm::vec2> screens;
};
OnScreen own_units_on_screen(const std::optional<engine::Res<game::Session>>& session, CameraQuery& cameras,
                             WindowQuery& windows, UnitQuery& units) {
  OnScreen out;
  auto cam = cameras.first();
  auto window = windows.first();
  if (!session || !(*session)->me || !cam || !window) return out;
  const auto& [camera, at] = *cam;
  engine::render::Camera view = camera.camera;
  // The view is rebased to the camera's own position, and unit positions are subtracted in double
  // before narrowing to float. At a planet radius of 12742 a float resolves only about 0.001,
  // which would make the projected positions jitter.
  view.world_from_view = at.matrix_relative_to(at.translation);
  const glm::vec2 viewport((*window).width(), (*window).height());
  for (auto [e, unit, transform, selected] : units) {
    (void)selected;
    if (unit.record.owner != *(*session)->me || hidden_by_planet(at.translation, transform.translation)) continue;
    auto xy = engine::render::world_to_viewport(view, viewport, glm::vec3(transform.translation - at.translation));
    if (!xy) continue;
    out.units.push_back(e);
    out.screens.push_back(*xy);
  }
  return out;
}

void snap_pointer(engine::ResMut<InputState> input, engine::ResMut<PadTarget> target,
                  std::optional<engine::Res<net::Settings>> settings,
                  std::optional<engine::Res<game::Session>> session, CameraQuery cameras, WindowQuery windows,
                  UnitQuery units) {
  const InputState& in = input.read();
  if (in.scheme != InputScheme::Gamepad || !in.virtual_pointer) {
    // Writes only when there is a target to clear, so idle frames leave the resource alone.
    if (target.read().unit || target.read().screen_pos) *target = PadTarget{};
    return;
  }
  // An invalid pointer yields an empty list, which ends in the branch below that clears the
  // target.
  const OnScreen seen = in.pointer_valid ? own_units_on_screen(session, cameras, windows, units) : OnScreen{};
  // Missing settings count as the magnet being off. A unit 100 px away is then out of reach, while
  // the magnet's 160 px would catch it.
  const bool magnet = settings && (*settings)->controls.snap_to_targets;
  const auto i = nearest_within(seen.screens, in.pointer, magnet ? kMagnetRadius : kTargetRadius);
  if (!i) {
    *target = PadTarget{};
    return;
  }
  *target = PadTarget{seen.units[*i], seen.screens[*i]};
  if (magnet) {
    // Moved before radius_select runs, so a released circle is measured from the unit and not from
    // the sampled position.
    input->pointer = seen.screens[*i];
    input->pointer_valid = true;
  }
}

// All three nodes start hidden, and update_overlay sets their place, size and visibility from then
// on. A corner radius of 50% turns the square nodes into circles, and the z indices stack the
// crosshair over the ring over the selection circle.
void spawn_overlay(engine::Commands commands) {
  auto node = [](float size, float border) {
    ui::Node n;
    n.position_type = ui::PositionType::Absolute;
    n.width = n.height = ui::px(size);
    n.border = ui::UiRect::all(ui::px(border));
    return n;
  };
  const ui::BorderRadius round = ui::BorderRadius::all(ui::percent(50));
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
                   std::optional<engine::Res<game::Session>> session, CameraQuery cameras, WindowQuery windows,
                   UnitQuery units, engine::Commands commands,
                   engine::MessageWriter<plugins::ambient_audio::PlayVoiceSfx> voices) {
  std::optional<glm::vec2> size;
  if (auto w = windows.first()) size = glm::vec2((*w).width(), (*w).height());
  PadRadius r = *radius;
  // Runs before any early return, so the hold keeps advancing or resetting even without a session
  // or a camera. It works on a copy, which is written back only if a field changed.
  const std::optional<float> released = step_radius(r, *input, time->delta_secs(), size);
  if (!(r.radius == radius.read().radius && r.active == radius.read().active && r.held == radius.read().held)) {
    *radius = r;
  }
  // An armed hold let go: the own units inside the circle become the selection
  // (added to it while add_to_selection is held).
  if (!released || !input->pointer_valid || !session || !(*session)->me || !cameras.first()) return;
  // The old selection goes before the circle is searched, so releasing an empty circle deselects
  // everything. The removals are queued ahead of the inserts, so a unit that was selected and lies
  // inside ends up selected.
  if (!input->is_active(InputAction::AddToSelection)) {
    for (auto [e, unit, transform, selected] : units) {
      if (selected) commands.entity(e).remove<game::units::Selected>();
    }
  }
  const OnScreen seen = own_units_on_screen(session, cameras, windows, units);
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < seen.units.size(); ++i) {
    if (glm::distance(seen.screens[i], input->pointer) > *released) continue;
    commands.entity(seen.units[i]).insert(game::units::Selected{});
    ++count;
  }
  // One message carries the number of units, and an empty circle stays silent.
  if (count > 0) voices.write({plugins::ambient_audio::VoiceKind::Select, count});
}

// Moves and shows the single node carrying `Marker`, and does nothing if there are none or
// several. It edits a copy of the node, so border and position type survive, and set_if_neq avoids
// marking an unchanged node as changed.
template <typename Marker>
void place(engine::Query<engine::Mut<ui::Node>, engine::Mut<engine::Visibility>, engine::With<Marker>>& q,
           glm::vec2 top_left, float size, bool shown) {
  if (q.count() != 1) return;
  auto [node, visibility] = *q.first();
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
  // Without an app state the overlay stays hidden, whereas a missing modal resource counts as no
  // modal open.
  const bool shown = state && game::is_world_state((*state)->get()) && input->scheme == InputScheme::Gamepad &&
                     input->virtual_pointer && !(modal && (*modal)->open);
  // Logical pixels to interface pixels.
  const float k = scale && (*scale)->value > 0.0f && std::isfinite((*scale)->value) ? 1.0f / (*scale)->value : 1.0f;
  const glm::vec2 p = input->pointer_valid ? input->pointer : glm::vec2(0.0f);
  // Half the size is subtracted to centre the node, and the scale is applied last. With an
  // interface scale of 2 and the pointer at x = 640, left is (640 − 9) / 2 = 315.5 and the width
  // is 9.
  place(cross, (p - 9.0f) * k, 18.0f * k, shown);
  const glm::vec2 c = target->screen_pos.value_or(p);
  // Centred on the target's own position, which without the magnet may differ from the pointer. It
  // gives way to the selection circle while that is armed.
  place(ring, (c - 22.0f) * k, 44.0f * k, shown && target->unit.has_value() && !radius->active);
  place(circle, (p - radius->radius) * k, 2.0f * radius->radius * k, shown && radius->active);
}

}  // namespace

// Handles press, growth and release in that order within one call. A press starts again from
// radius 0, and leaving the gamepad scheme drops the hold without reporting a release, so nothing
// gets selected.
std::optional<float> step_radius(PadRadius& r, const InputState& input, float dt,
                                 std::optional<glm::vec2> logical_window) {
  if (input.scheme != InputScheme::Gamepad) {
    if (r.held || r.active) r = PadRadius{};
    return std::nullopt;
  }
  if (input.pressed_now(InputAction::Select)) r = PadRadius{0.0f, false, true};
  if (r.held && input.is_active(InputAction::Select)) {
    // 45% of the shorter window side, so the circle fits around a central pointer: 324 px in a
    // 1280 × 720 window.
    const float cap = logical_window ? 0.45f * std::min(logical_window->x, logical_window->y) : 400.0f;
    // A fully pushed stick grows the radius by 420 px per second, reaching the armed 26 px in
    // about 0.06 s. A negative or non-finite `dt` adds nothing.
    const float grow = glm::length(input.pan) * 420.0f * (std::isfinite(dt) ? std::max(dt, 0.0f) : 0.0f);
    r.radius = std::min(r.radius + grow, cap);
    r.active = r.radius >= kRadiusArmed;
  }
  if (input.released_now(InputAction::Select)) {
    // Copied first, because the reset wipes the radius to be returned. An unarmed release returns
    // nothing, and the caller then leaves the selection as it is.
    const PadRadius was = r;
    r = PadRadius{};
    if (was.active) return was.radius;
  }
  return std::nullopt;
}

// Intersects the line of sight with the sphere and compares the entry distance with the distance
// to the point. From z = 30000 to a unit at z = −12744, `b` is −30000 and the root of `disc` is
// 12742, so the ray enters at 17258, well short of 42744: hidden. At z = 12741.5 the entry at
// 17258 lies within the metre of slack before 17258.5, so the unit stays visible.
bool hidden_by_planet(const glm::dvec3& camera, const glm::dvec3& point) {
  constexpr double kSeaLevel = core::PLANET_RADIUS;
  const glm::dvec3 d = point - camera;
  const double len = glm::length(d);
  // A point at the camera or a non-finite position has no usable direction and counts as visible.
  if (!(len > 0.0) || !std::isfinite(len)) return false;
  const glm::dvec3 dir = d / len;
  const double b = glm::dot(dir, camera);
  const double disc = b * b - (glm::dot(camera, camera) - kSeaLevel * kSeaLevel);
  // The line misses the sphere or merely touches it.
  if (disc <= 0.0) return false;
  const double enter = -b - std::sqrt(disc);
  // A metre of slack: a unit on a beach may stand a little below sea level.
  return enter > 0.0 && enter < len - 1.0;
}

std::optional<std::size_t> nearest_within(const std::vector<glm::vec2>& screens, glm::vec2 pointer, float radius) {
  std::optional<std::size_t> best;
  float best_d = 0.0f;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const float d = glm::distance(screens[i], pointer);
    // Written as a negation so that a NaN distance is skipped too. A unit exactly on the radius
    // still counts.
    if (!(d <= radius)) continue;
    if (!best || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

// The systems take InputState, PadTarget and PadRadius as required resources, and none of them is
// inserted here, so they must exist before the first PreUpdate.
void add_crosshair_systems(engine::App& app) {
  app.add_message<plugins::ambient_audio::PlayVoiceSfx>();
  app.add_systems(engine::Startup, spawn_overlay);
  app.configure_sets(engine::PreUpdate, engine::set<PadPointerSet>().after<InputSet>());
  // Chained because radius_select reads the pointer that snap_pointer may just have moved.
  app.add_systems(engine::PreUpdate, engine::chain(snap_pointer, radius_select).in_set<PadPointerSet>());
  app.add_systems(engine::Update, update_overlay);
}

}  // namespace quarn::input
