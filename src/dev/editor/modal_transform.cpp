/*
 * Computes a part's new translation, rotation or scale from the pointer while a modal transform
 * runs. apply_modal picks the rule by kind and writes its result into the part. Each rule reads
 * the start values in ModalState, so the same pointer and view give the same result however often
 * it runs. Move and rotate work in world space first and then convert to the parent's space.
 */
#include "dev/editor/modal_transform.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

namespace quarn::plugins::editor {
namespace {

glm::dvec3 axis_vector(Axis a) {
  switch (a) {
    case Axis::X: return {1, 0, 0};
    case Axis::Y: return {0, 1, 0};
    case Axis::Z: return {0, 0, 1};
  }
  return {1, 0, 0};
}

// The negated test also catches NaN. Zero becomes 0.00001 and -0.0 becomes -0.00001, so the
// division in to_parent_space never divides by zero.
float at_least_abs(float v) {
  constexpr float kMin = 0.00001f;
  if (!(std::fabs(v) >= kMin)) return std::signbit(v) ? -kMin : kMin;
  return v;
}

}  // namespace

void toggle_axis(ModalState& m, Axis axis) {
  if (m.axis_locked && m.axis == axis) {
    m.axis_locked = false;
  } else {
    m.axis_locked = true;
    m.axis = axis;
  }
}

// Undoes the parent's rotation first and its scale second. Under an unrotated parent of scale 2, a
// world move of 1 becomes 0.5.
glm::vec3 to_parent_space(const glm::dvec3& d, const glm::quat& parent_rotation, const glm::vec3& parent_scale) {
  const glm::vec3 local = glm::inverse(parent_rotation) * glm::vec3(d);
  return local / glm::vec3(at_least_abs(parent_scale.x), at_least_abs(parent_scale.y), at_least_abs(parent_scale.z));
}

std::optional<core::Vec3f> modal_move(const ModalState& s, const ModalView& v, glm::vec2 m) {
  const double dist = std::max(glm::length(v.camera - s.pivot), 0.1);
  glm::dvec3 d{0.0};
  if (s.axis_locked) {
    const double step = 0.09 * dist;
    const glm::dvec3 a = axis_vector(s.axis);
    if (!v.project) return std::nullopt;
    const auto p = v.project(s.pivot);
    const auto p2 = v.project(s.pivot + a * step);
    if (!p || !p2) return std::nullopt;
    const glm::dvec2 q = glm::dvec2(*p2 - *p);
    const double q2 = glm::dot(q, q);
    // An axis seen almost end-on covers no more than 0.01 px here, and dividing by that would
    // fling the part away.
    if (!(q2 > 0.0001)) return std::nullopt;
    // Projects the pointer's travel onto the axis as seen on screen. With step 0.9 drawn as 90 px
    // to the right, a pointer 45 px to the right gives t = 0.45.
    const double t = step * glm::dot(glm::dvec2(m - s.start_cursor), q) / q2;
    d = a * t;
  } else {
    const double k = 0.0018 * dist;
    d = v.right * ((m.x - s.start_cursor.x) * k) - v.up * ((m.y - s.start_cursor.y) * k);
  }
  return s.start_translation + to_parent_space(d, s.parent_rotation, s.parent_scale);
}

core::Quat modal_rotate(const ModalState& s, const ModalView& v, glm::vec2 m) {
  const auto p = v.project ? v.project(s.pivot) : std::nullopt;
  float theta = 0.0f;
  if (!p) {
    theta = (m.x - s.start_cursor.x) * 0.01f;
  } else {
    const glm::vec2 a = m - *p, b = s.start_cursor - *p;
    theta = std::atan2(a.y, a.x) - std::atan2(b.y, b.x);
  }
  glm::dvec3 world{0.0};
  if (s.axis_locked) {
    world = axis_vector(s.axis);
  } else {
    const glm::dvec3 to_cam = v.camera - s.pivot;
    const double len = glm::length(to_cam);
    if (len > 0.0 && std::isfinite(len)) world = to_cam / len;
  }
  glm::vec3 local = glm::inverse(s.parent_rotation) * glm::vec3(world);
  const float len = glm::length(local);
  // With the camera exactly on the pivot, world is still zero and cannot be normalised, so the
  // parent's Y axis stands in.
  local = (len > 0.0f && std::isfinite(len)) ? local / len : glm::vec3(0, 1, 0);
  const glm::quat q(std::cos(theta / 2), local.x * std::sin(theta / 2), local.y * std::sin(theta / 2),
                    local.z * std::sin(theta / 2));
  // glm's constructor takes w first, while the stored rotation has it last.
  const glm::quat start(s.start_rotation[3], s.start_rotation[0], s.start_rotation[1], s.start_rotation[2]);
  const glm::quat r = q * start;
  return {r.x, r.y, r.z, r.w};
}

core::Vec3f modal_scale(const ModalState& s, const ModalView& v, glm::vec2 m) {
  const auto p = v.project ? v.project(s.pivot) : std::nullopt;
  float f = 1.0f;
  // The ratio of the pointer's distances from the pivot: 50 px at the start and 100 px now give 2.
  // The 4 px floor stops a start right on the pivot from making the factor explode.
  if (p) f = std::max(glm::length(m - *p) / std::max(glm::length(s.start_cursor - *p), 4.0f), 0.01f);
  core::Vec3f out = s.start_scale;
  if (s.axis_locked) {
    const int i = static_cast<int>(s.axis);
    out[i] = std::max(f * s.start_scale[i], 0.001f);
  } else {
    out = s.start_scale * f;
  }
  return out;
}

void apply_modal(core::CompositeDef& def, const ModalState& s, const ModalView& v, glm::vec2 m) {
  if (s.part >= def.parts.size()) return;
  core::PartDef& part = def.parts[s.part];
  switch (s.kind) {
    case ModalKind::Move:
      if (auto t = modal_move(s, v, m)) part.translation = *t;
      break;
    case ModalKind::Rotate: part.rotation = modal_rotate(s, v, m); break;
    case ModalKind::Scale: part.scale = modal_scale(s, v, m); break;
  }
}

}  // namespace quarn::plugins::editor
