/*
 * Turns keys, wheel and mouse into edits of Rig, and draws the handles that show the result. The
 * input system applies the keys first, then finds the pointer, camera and selected bone; a left
 * press picks an axis, and the motion of later frames is turned into a move, a turn or a scaling.
 * Both systems work out the item's origin and the bone's unit axes in the same way, so what is
 * grabbed lies where it is drawn. The edits go through the limiting functions of the rig rules,
 * not straight into the fields.
 */
#include "dev/character_debug/gizmo.hpp"

#include <cmath>
#include <limits>

#include "dev/character_debug/anchor_copy.hpp"
#include "dev/character_debug/rig_rules.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/camera.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/visuals.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::character_debug {
namespace {

using engine::KeyCode;
namespace render = engine::render;

// Keeps a NaN or infinite wheel reading from reaching the exponential that scales the item.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

struct CameraView {
  render::Camera camera;  // with world_from_view
  glm::dvec3 position;
};

// Takes the first camera the query yields and fills in world_from_view from its global transform,
// which projecting to the viewport needs. The position is kept in double precision beside the
// float matrix.
std::optional<CameraView> first_camera(engine::World& world) {
  for (auto [cam, global] : world.query<render::Camera3d, engine::GlobalTransform>()) {
    CameraView v{cam.camera, global.translation};
    v.camera.world_from_view = glm::mat4(global.compute_matrix());
    return v;
  }
  return std::nullopt;
}

// The selected bone's world transform, when there is one.
std::optional<engine::GlobalTransform> bone_frame(engine::World& world) {
  const Bones& bones = world.resource<Bones>();
  // The selection may lie outside the list, for instance while no bones have been collected; the
  // lookup below can also come back empty.
  if (!bones.has_selection()) return std::nullopt;
  const auto* g = world.get<engine::GlobalTransform>(bones.list[bones.selected].second);
  return g ? std::optional(*g) : std::nullopt;
}

// Strips the scale from each column, so handles have the same length whatever the skeleton's
// scale: (0.01, 0, 0) becomes (1, 0, 0). A zero column stays zero, where dividing would give NaN.
glm::dmat3 rotation_of(const glm::dmat3& basis) {
  glm::dmat3 r;
  for (int i = 0; i < 3; ++i) {
    const double len = glm::length(basis[i]);
    r[i] = len > 0.0 ? basis[i] / len : glm::dvec3(0.0);
  }
  return r;
}

}  // namespace

// Only reports the wish to copy. The caller copies after the whole function has run, so C and
// Backspace in one frame yield the snippet of the reset placement.
bool apply_gizmo_keys(Rig& rig, const engine::ButtonInput<KeyCode>& keys, glm::vec2 wheel) {
  auto pressed = [&](KeyCode k) { return keys.just_pressed(k); };
  if (pressed(KeyCode::KeyX)) rig.axis = 0;
  if (pressed(KeyCode::KeyY)) rig.axis = 1;
  if (pressed(KeyCode::KeyZ)) rig.axis = 2;
  // Cycles Move, Rot, Scale and back to Move: from Scale, (2 + 1) % 3 = 0.
  if (pressed(KeyCode::Tab)) rig.mode = static_cast<GizmoMode>((static_cast<int>(rig.mode) + 1) % 3);
  if (pressed(KeyCode::Space)) rig.paused = !rig.paused;
  const bool copy = pressed(KeyCode::KeyC) || pressed(KeyCode::Enter);
  if (pressed(KeyCode::Backspace)) reset_transform(rig);
  const bool shift = keys.pressed(KeyCode::ShiftLeft) || keys.pressed(KeyCode::ShiftRight);
  // Steps are in the bone's own units along the current axis, ten times larger with Shift. With
  // both brackets pressed in one frame the right one wins; the pairs below behave likewise.
  if (pressed(KeyCode::BracketRight) || pressed(KeyCode::BracketLeft)) {
    const float step = shift ? 5.0f : 0.5f;
    move_offset(rig, axis_vector(rig.axis) * (pressed(KeyCode::BracketRight) ? step : -step));
  }
  if (pressed(KeyCode::Quote) || pressed(KeyCode::Semicolon)) {
    // In radians: 15 degrees with Shift, 2 degrees without.
    const float angle = shift ? 0.2617994f : 0.0349066f;
    turn(rig, pressed(KeyCode::Quote) ? angle : -angle);
  }
  if (pressed(KeyCode::Equal) || pressed(KeyCode::Minus)) {
    // 0.952381 is 1 / 1.05, so the two keys undo each other: 100 goes to 105 and back to 100, as
    // long as no limit is hit.
    set_scale(rig, rig.scale * (pressed(KeyCode::Equal) ? 1.05f : 0.952381f));
  }
  const float w = finite_or_zero(wheel.x) + finite_or_zero(wheel.y);
  // The wheel axes are summed because some platforms turn Shift+wheel into horizontal scrolling.
  // The exponential makes opposite steps cancel: +1 multiplies by about 1.105, -1 divides by it.
  if (shift && w != 0.0f) set_scale(rig, rig.scale * std::exp(0.1f * w));
  return copy;
}

std::optional<std::uint8_t> pick_axis(glm::vec2 pointer, const std::array<ScreenSegment, 3>& handles) {
  std::optional<std::uint8_t> best;
  float best_d = std::numeric_limits<float>::infinity();
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (!handles[i]) continue;
    const auto [s0, s1] = *handles[i];
    const glm::vec2 d = s1 - s0;
    const float len2 = glm::dot(d, d);
    // The nearest point is held within the segment. For a handle from (0, 0) to (100, 0) and a
    // pointer at (130, 40), t is 1.3, cut to 1, and the distance is 50: too far. At (50, 30) it is
    // 30, a hit. A handle seen end-on counts as its origin point.
    const float t = len2 > 1e-6f ? std::clamp(glm::dot(pointer - s0, d) / len2, 0.0f, 1.0f) : 0.0f;
    const float dist = glm::length(pointer - (s0 + t * d));
    if (!std::isfinite(dist)) continue;
    if (!best || dist < best_d) {
      best = i;
      best_d = dist;
    }
  }
  if (best && best_d < kPickPixels) return best;
  return std::nullopt;
}

// Projects the motion on to the handle, so sideways movement counts for nothing. With a 100-pixel
// handle standing for 0.2 world units, 50 pixels along it make 0.1 world units; at a bone scale of
// 0.01 that is 10 local units.
std::optional<float> move_drag_distance(glm::vec2 motion, glm::vec2 s0, glm::vec2 s1, float length, float axis_scale) {
  const glm::vec2 b = s1 - s0;
  const float b2 = glm::dot(b, b);
  // Written as a negation so that a NaN length is turned away too.
  if (!(b2 > 1e-4f)) return std::nullopt;
  const float world = length * glm::dot(motion, b) / b2;
  const float local = world / std::max(std::abs(axis_scale), 1e-6f);
  if (!std::isfinite(local)) return std::nullopt;
  return local;
}

// Screen y grows downwards, so dragging up enlarges: dy = -10 multiplies by about 1.105. Dragging
// back by the same amount undoes it, limits aside.
void scale_drag(Rig& rig, float dy) { set_scale(rig, rig.scale * std::exp(-0.01f * dy)); }

// 100 pixels to the right turn the item by 0.8 radians, about 46 degrees.
void rotate_drag(Rig& rig, float dx) { turn(rig, dx * 0.008f); }

void gizmo_input(engine::World& world) {
  const auto* keys = world.get_resource<engine::ButtonInput<KeyCode>>();
  const auto* mouse = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
  const auto* motion = world.get_resource<engine::AccumulatedMouseMotion>();
  const auto* wheel = world.get_resource<engine::AccumulatedMouseScroll>();
  if (!keys || !mouse || !motion || !wheel) return;
  // Done before the pointer, camera and bone are looked up, so the shortcuts work without them. A
  // copy made here doesn't include this frame's drag.
  if (apply_gizmo_keys(world.resource_mut<Rig>(), *keys, wheel->delta)) copy_equip_anchor(world);

  std::optional<glm::vec2> pointer;
  glm::vec2 view_size{0.0f};
  for (const engine::Window& w : world.query<engine::Window, engine::With<engine::PrimaryWindow>>()) {
    pointer = w.cursor_position();
    view_size = {w.width(), w.height()};
  }
  const auto cam = first_camera(world);
  const auto bone = bone_frame(world);
  if (!pointer || !cam || !bone) return;
  Rig& r = world.resource_mut<Rig>();
  const glm::dvec3 origin = bone->transform_point(glm::dvec3(r.offset));
  const glm::dmat3 rot = rotation_of(bone->basis);
  // Handle lengths are multiples of the camera's distance, which keeps their size on screen
  // roughly steady while zooming. The floor of 0.1 keeps them from shrinking to nothing when the
  // camera sits on the item.
  const double J = std::max(glm::length(origin - cam->position), 0.1);
  auto project = [&](glm::dvec3 p) { return render::world_to_viewport(cam->camera, view_size, glm::vec3(p)); };
  // A press over the panel starts no drag. Elsewhere any press does, and one that misses all the
  // handles keeps the axis chosen before.
  if (mouse->just_pressed(engine::MouseButton::Left) && pointer->x >= kPanelWidth) {
    r.dragging = true;
    std::array<ScreenSegment, 3> handles;
    for (int i = 0; i < 3; ++i) {
      const auto s0 = project(origin);
      const auto s1 = project(origin + rot[i] * (0.09 * J));
      if (s0 && s1) handles[static_cast<std::size_t>(i)] = std::pair(*s0, *s1);
    }
    if (auto axis = pick_axis(*pointer, handles)) r.axis = *axis;
  }
  if (mouse->just_released(engine::MouseButton::Left)) r.dragging = false;
  const glm::vec2 d = motion->delta;
  if (!r.dragging || !mouse->pressed(engine::MouseButton::Left) || d == glm::vec2(0.0f)) return;
  switch (r.mode) {
    case GizmoMode::Scale: scale_drag(r, d.y); break;
    case GizmoMode::Rot: rotate_drag(r, d.x); break;
    case GizmoMode::Move: {
      const glm::dvec3 axis = glm::dvec3(axis_vector(r.axis));
      const glm::dvec3 world_axis = rot * axis;
      const double len = glm::length(world_axis);
      if (!(len > 0.0)) break;
      const double L = 0.09 * J;
      const auto s0 = project(origin);
      // The projected segment must span exactly L, the length passed on below, or pixels would
      // convert to the wrong distance.
      const auto s1 = project(origin + world_axis / len * L);
      if (!s0 || !s1) break;
      // A column's length is the bone's scale along that axis; dividing by it turns world units
      // into the local units that offset is kept in.
      const float axis_scale = static_cast<float>(glm::length(bone->basis[std::min<int>(r.axis, 2)]));
      if (auto dist = move_drag_distance(d, *s0, *s1, static_cast<float>(L), axis_scale)) {
        move_offset(r, axis_vector(r.axis) * *dist);
      }
      break;
    }
  }
}

// The grid needs neither bone nor camera and is drawn first: 17 lines each way, 0.25 apart, from
// -2 to 2.
void draw_gizmo(engine::World& world) {
  auto* lines = world.get_resource_mut<render::DebugLines>();
  if (!lines) return;
  const glm::vec4 grid = engine::ui::Color::srgba(1.0f, 1.0f, 1.0f, 0.06f).linear;
  for (int h = -8; h <= 8; ++h) {
    const double k = 0.25 * h;
    lines->line({k, 0, -2}, {k, 0, 2}, grid);
    lines->line({-2, 0, k}, {2, 0, k}, grid);
  }
  const auto bone = bone_frame(world);
  if (!bone) return;
  const Rig& rig = world.resource<Rig>();
  const auto cam = first_camera(world);
  const glm::dvec3 origin = bone->transform_point(glm::dvec3(rig.offset));
  // Without a camera the distance is measured from the world origin, so the handles still get a
  // usable length.
  const double J = std::max(glm::length(origin - (cam ? cam->position : glm::dvec3(0.0))), 0.1);
  const glm::dmat3 rot = rotation_of(bone->basis);
  static const glm::vec3 kColors[3] = {{1.0f, 0.3f, 0.3f}, {0.35f, 1.0f, 0.4f}, {0.4f, 0.55f, 1.0f}};
  for (int i = 0; i < 3; ++i) {
    const bool current = i == std::min<int>(rig.axis, 2);
    // The current axis is drawn longer as well as more opaque: at distance 2 it measures 0.324,
    // the others 0.24.
    const double length = 0.12 * J * (current ? 1.35 : 1.0);
    const glm::vec3 c = kColors[i];
    lines->line(origin, origin + rot[i] * length,
              engine::ui::Color::srgba(c.r, c.g, c.b, current ? 1.0f : 0.35f).linear);
  }
  // Bone pivot and item origin coincide while the offset is zero; the cross shows how far apart
  // they have moved.
  const glm::dvec3 pivot = bone->translation;
  const double half = 0.02 * J;
  for (int i = 0; i < 3; ++i) {
    lines->line(pivot - rot[i] * half, pivot + rot[i] * half, glm::vec4(1.0f));
  }
}

}  // namespace quarn::plugins::character_debug
