#pragma once
// Small models made in code for the scene tests: a two-bone bar with a bending
// clip, and a way to break a GLB's JSON for the reader's refusals.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <nlohmann/json.hpp>

#include "quarn/engine/scene/glb_writer.hpp"

namespace quarn::engine::scene::testing {

// A box of `size` with its base at `base`, every vertex bound to `joint`.
inline render::MeshData skinned_box(glm::vec3 size, glm::vec3 base, std::uint16_t joint) {
  render::MeshData m = render::make_box(size);
  for (auto& v : m.vertices) v.position += base + glm::vec3(0, size.y * 0.5f, 0);
  m.skin.assign(m.vertices.size(), render::SkinInfluence{glm::u16vec4(joint, 0, 0, 0), glm::vec4(1, 0, 0, 0)});
  m.aabb = render::compute_aabb(m.vertices);
  return m;
}

inline glm::quat about_z(float radians) { return glm::angleAxis(radians, glm::vec3(0, 0, 1)); }

// A bar one unit high: its lower half on bone "lower" (at the origin), its
// upper half on bone "upper" (at y = 0.5), under "Armature". Animation 0,
// "bend", turns "upper" about Z from 0 at t = 0 to 90 degrees at t = 1; the
// bar's material is "Body", red.
inline GlbWriter two_bone_bar() {
  GlbWriter w;
  const std::uint32_t mat = w.add_material({.name = "Body", .base_color = {1, 0, 0, 1}});
  GlbPrimitive lower{.mesh = skinned_box({0.2f, 0.5f, 0.2f}, {0, 0, 0}, 0), .material = mat};
  GlbPrimitive upper{.mesh = skinned_box({0.2f, 0.5f, 0.2f}, {0, 0.5f, 0}, 1), .material = mat};
  const std::uint32_t mesh = w.add_mesh("bar", {lower, upper});
  const std::uint32_t upper_bone = w.add_node({"upper", Transform::from_xyz(0, 0.5, 0), {}, {}, {}});
  const std::uint32_t lower_bone = w.add_node({"lower", Transform{}, {}, {}, {upper_bone}});
  const std::uint32_t armature = w.add_node({"Armature", Transform{}, {}, {}, {lower_bone}});
  const std::uint32_t skin = w.add_skin("bar_skin", {lower_bone, upper_bone},
                                        {glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), glm::vec3(0, -0.5f, 0))});
  const std::uint32_t body = w.add_node({"bar", Transform{}, mesh, skin, {}});
  w.add_scene("scene", {armature, body});
  const glm::quat q0 = about_z(0.0f);
  const glm::quat q1 = about_z(glm::radians(90.0f));
  w.add_animation("bend", {GlbChannel{upper_bone, AnimatedProperty::Rotation, Interpolation::Linear, {0.0f, 1.0f},
                                      {{q0.x, q0.y, q0.z, q0.w}, {q1.x, q1.y, q1.z, q1.w}}}});
  return w;
}

inline std::vector<std::uint8_t> glb_bytes(const GlbWriter& w) {
  auto bytes = w.write();
  EXPECT_TRUE(bytes.ok()) << bytes.error().what();
  return bytes.ok() ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

// Rewrites the JSON chunk of a GLB (the binary chunk is kept as it is).
inline std::vector<std::uint8_t> patch_json(const std::vector<std::uint8_t>& glb,
                                            const std::function<void(nlohmann::json&)>& edit) {
  std::uint32_t json_len = 0;
  std::memcpy(&json_len, glb.data() + 12, 4);
  nlohmann::json doc = nlohmann::json::parse(glb.begin() + 20, glb.begin() + 20 + json_len);
  edit(doc);
  std::string text = doc.dump();
  while (text.size() % 4 != 0) text.push_back(' ');
  std::vector<std::uint8_t> out(glb.begin(), glb.begin() + 12);
  const auto len = static_cast<std::uint32_t>(text.size());
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(len >> (8 * b)));
  out.insert(out.end(), glb.begin() + 16, glb.begin() + 20);  // "JSON"
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), glb.begin() + 20 + json_len, glb.end());
  const auto total = static_cast<std::uint32_t>(out.size());
  for (int b = 0; b < 4; ++b) out[std::size_t(8 + b)] = static_cast<std::uint8_t>(total >> (8 * b));
  return out;
}

}  // namespace quarn::engine::scene::testing
