/*
 * Turns a loaded tree model into vertex data for the renderer. The full mesh copies the model's
 * arrays and packs wind weight and leaf factor into spare vertex channels. The card is built from
 * the bounds alone and picks its picture by the layer index, so that index must be the model's
 * place in the baked array.
 */
#include "world/trees/tree_meshes.hpp"

#include <algorithm>

namespace quarn::plugins::trees {

engine::render::MeshData full_tree_mesh(const tree_models::TreeModel& m) {
  engine::render::MeshData out;
  out.vertices.resize(m.positions.size());
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    engine::render::Vertex& v = out.vertices[i];
    v.position = m.positions[i];
    // Attribute arrays shorter than the positions are allowed: the missing entries get an upward
    // normal and zeros.
    v.normal = i < m.normals.size() ? m.normals[i] : glm::vec3(0, 1, 0);
    v.uv0 = i < m.uvs.size() ? m.uvs[i] : glm::vec2(0.0f);
    v.uv1 = glm::vec2(0.0f, i < m.wind_weights.size() ? m.wind_weights[i] : 0.0f);
    v.color = glm::vec4(1.0f, 1.0f, 1.0f, i < m.leaf.size() ? m.leaf[i] : 0.0f);
  }
  out.indices = m.indices;
  out.aabb = engine::render::compute_aabb(out.vertices);
  return out;
}

engine::render::MeshData tree_card_mesh(const tree_models::TreeModel& m, std::uint16_t index) {
  engine::render::MeshData out;
  // Half the larger horizontal extent, for both quads: 0.8 by 0.6 gives 0.4. The bake uses the
  // same width and floor, so the picture fits the card.
  const float h = 0.5f * std::max({m.max.x - m.min.x, m.max.z - m.min.z, 0.0001f});
  const float cx = 0.5f * (m.min.x + m.max.x), cz = 0.5f * (m.min.z + m.max.z);
  const float lo = m.min.y, hi = m.max.y;
  const float layer = static_cast<float>(index);
  const glm::vec4 color(0.0f, m.slender ? 0.0f : 1.0f, 1.0f, 1.0f);
  // The bottom corners take v = 1, because the bake puts the tree's base in its last row.
  const glm::vec2 uv0[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  const float top[4] = {0, 0, 1, 1};
  const glm::vec3 quads[2][4] = {
      {{cx - h, lo, cz}, {cx + h, lo, cz}, {cx + h, hi, cz}, {cx - h, hi, cz}},
      {{cx, lo, cz - h}, {cx, lo, cz + h}, {cx, hi, cz + h}, {cx, hi, cz - h}},
  };
  for (std::uint32_t q = 0; q < 2; ++q) {
    for (int k = 0; k < 4; ++k) {
      engine::render::Vertex v;
      v.position = quads[q][k];
      v.normal = glm::vec3(0, 1, 0);
      v.uv0 = uv0[k];
      v.uv1 = glm::vec2(layer, top[k]);
      v.color = color;
      out.vertices.push_back(v);
    }
    const std::uint32_t b = q * 4;
    // Two triangles on four corners; the second quad starts at 4 and gives 4, 5, 6, 4, 6, 7.
    out.indices.insert(out.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  }
  out.aabb = engine::render::compute_aabb(out.vertices);
  return out;
}

std::uint64_t tree_mesh_bytes(const tree_models::TreeModel& m) {
  return 56 * std::uint64_t(m.positions.size()) + 4 * std::uint64_t(m.indices.size());
}

}  // namespace quarn::plugins::trees
