#include "quarn/engine/render/mesh.hpp"

#include <cmath>
#include <limits>

#include <glm/gtc/constants.hpp>

namespace quarn::engine::render {

Aabb compute_aabb(const std::vector<Vertex>& vertices) {
  if (vertices.empty()) return {};
  Aabb b{glm::vec3(std::numeric_limits<float>::max()), glm::vec3(std::numeric_limits<float>::lowest())};
  for (const auto& v : vertices) {
    b.min = glm::min(b.min, v.position);
    b.max = glm::max(b.max, v.position);
  }
  return b;
}

MeshData make_uv_sphere(float radius, int sectors, int stacks) {
  MeshData m;
  for (int j = 0; j <= stacks; ++j) {
    float v = float(j) / float(stacks);
    float phi = v * glm::pi<float>();
    for (int i = 0; i <= sectors; ++i) {
      float u = float(i) / float(sectors);
      float theta = u * glm::two_pi<float>();
      glm::vec3 n{std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta)};
      Vertex vx;
      vx.position = n * radius;
      vx.normal = n;
      vx.uv0 = {u, v};
      vx.tangent = {-std::sin(theta), 0.0f, std::cos(theta), 1.0f};
      m.vertices.push_back(vx);
    }
  }
  const auto row = static_cast<std::uint32_t>(sectors + 1);
  for (int j = 0; j < stacks; ++j) {
    for (int i = 0; i < sectors; ++i) {
      std::uint32_t a = std::uint32_t(j) * row + std::uint32_t(i);
      std::uint32_t b = a + row;
      // Counter-clockwise seen from outside.
      m.indices.insert(m.indices.end(), {a, a + 1, b, a + 1, b + 1, b});
    }
  }
  m.aabb = {glm::vec3(-radius), glm::vec3(radius)};
  return m;
}

namespace {

void add_face(MeshData& m, glm::vec3 center, glm::vec3 right, glm::vec3 up) {
  const auto base = static_cast<std::uint32_t>(m.vertices.size());
  glm::vec3 n = glm::normalize(glm::cross(right, up));
  const glm::vec2 uvs[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  const glm::vec2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int k = 0; k < 4; ++k) {
    Vertex v;
    v.position = center + corners[k].x * right + corners[k].y * up;
    v.normal = n;
    v.uv0 = uvs[k];
    v.tangent = glm::vec4(glm::normalize(right), 1.0f);
    m.vertices.push_back(v);
  }
  m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

}  // namespace

MeshData make_quad(float size) {
  MeshData m;
  float h = 0.5f * size;
  add_face(m, {0, 0, 0}, {h, 0, 0}, {0, h, 0});
  m.aabb = compute_aabb(m.vertices);
  return m;
}

MeshData make_plane(float size) {
  MeshData m;
  float h = 0.5f * size;
  add_face(m, {0, 0, 0}, {0, 0, h}, {h, 0, 0});
  m.aabb = compute_aabb(m.vertices);
  return m;
}

MeshData make_box(glm::vec3 size) {
  MeshData m;
  glm::vec3 h = 0.5f * size;
  add_face(m, {0, 0, h.z}, {h.x, 0, 0}, {0, h.y, 0});
  add_face(m, {0, 0, -h.z}, {-h.x, 0, 0}, {0, h.y, 0});
  add_face(m, {h.x, 0, 0}, {0, 0, -h.z}, {0, h.y, 0});
  add_face(m, {-h.x, 0, 0}, {0, 0, h.z}, {0, h.y, 0});
  add_face(m, {0, h.y, 0}, {h.x, 0, 0}, {0, 0, -h.z});
  add_face(m, {0, -h.y, 0}, {h.x, 0, 0}, {0, 0, h.z});
  m.aabb = compute_aabb(m.vertices);
  return m;
}

}  // namespace quarn::engine::render
