/*
 * Picks the tree to fell and turns it into a stump and a tipping trunk. spawn_felled_tree gives
 * the trunk a hinge from fall_axis, step_fall then advances its angle frame by frame up to the
 * limit, and both entities carry the time at which they are due to go.
 */
#include "world/trees/felling.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::trees {

namespace {

glm::vec3 normalize_or_zero(glm::vec3 v) {
  const float len = std::sqrt(glm::dot(v, v));
  // The negated comparison also catches NaN, which would pass a plain test for len <= 0.
  if (!(len > 0.0f) || !std::isfinite(len)) return glm::vec3(0.0f);
  const glm::vec3 n = v / len;
  return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) ? n : glm::vec3(0.0f);
}

}  // namespace

glm::vec3 fall_axis(std::uint64_t id, const glm::quat& rotation) {
  const glm::vec3 up = rotation * glm::vec3(0, 1, 0);
  const glm::vec3 right = rotation * glm::vec3(1, 0, 0);
  const std::uint64_t h = (id ^ (id >> 29)) * 0xBF58476D1CE4E5B9ull;
  // The top 24 bits divided by 2^24 give a fraction in [0, 1) that a float holds exactly, here
  // scaled to a full turn.
  const float theta = static_cast<float>(h >> 40) / 16777216.0f * 6.2831853f;
  const glm::vec3 side = normalize_or_zero(glm::cross(up, right));
  const glm::vec3 dir = normalize_or_zero(std::cos(theta) * right + std::sin(theta) * side);
  // The order of the operands sets the sense: with up = y and dir = x the axis is -z, and a
  // positive turn about it carries y towards x.
  return normalize_or_zero(glm::cross(up, dir));
}

void spawn_felled_tree(engine::Commands& commands, engine::render::MaterialId material, const TreeModelMeshes& meshes,
                       std::uint16_t stump, const Tree& tree, const engine::Transform& tf, float now) {
  const float s = tf.scale.x;
  if (stump < meshes.models.size() && meshes.models[stump].valid()) {
    engine::Transform st = tf;
    st.scale = glm::vec3(0.081f * s);
    commands.spawn(st, engine::Visibility::Inherited, engine::render::Mesh3d{meshes.models[stump]},
                   engine::render::MeshMaterial3d{material}, StumpDecay{now + kFallSeconds});
  }
  const std::uint16_t m = tree.shown_model();
  if (m < meshes.models.size() && meshes.models[m].valid()) {
    engine::Transform trunk = tf;
    trunk.scale = glm::vec3(s);
    FallingTree f;
    f.base_rotation = tf.rotation;
    f.axis = fall_axis(tree.id, tf.rotation);
    f.remove_at = now + kFallSeconds;
    commands.spawn(trunk, engine::Visibility::Inherited, engine::render::Mesh3d{meshes.models[m]},
                   engine::render::MeshMaterial3d{material}, f);
  }
}

bool step_fall(FallingTree& f, float dt) {
  // Written as a negation so that a NaN angle ends the fall. The frame that reaches the limit
  // still returns true; the next call returns false.
  if (!(f.angle < f.max_angle)) return false;
  f.speed += 3.2f * dt;
  f.angle = std::min(f.angle + f.speed * dt, f.max_angle);
  return true;
}

std::optional<std::size_t> nearest_to_focus(std::span<const glm::vec3> positions, glm::vec3 focus) {
  std::optional<std::size_t> best;
  // Starting at the limit with a strict comparison excludes trees at exactly kChopChord and keeps
  // the first of equals.
  float best_d = kChopChord;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const float d = glm::length(normalize_or_zero(positions[i]) - focus);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

}  // namespace quarn::plugins::trees
