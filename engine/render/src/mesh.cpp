/*
 * Generates indexed triangle meshes around the origin and packs vertices into the compact layout.
 * The flat shapes and the box are put together from vertices and indices, with add_face supplying
 * the rectangular sides; the spheres come from a latitude grid or from a subdivided icosahedron.
 * Triangles wind counter-clockwise seen from the side their normals point to, and new shapes have
 * to keep that. The bounds are filled in last, from the finished vertices or directly from the
 * radius.
 */
#include "quarn/engine/render/mesh.hpp"

#include <cmath>
#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include <glm/gtc/constants.hpp>

namespace quarn::engine::render {

namespace {

// A value that is not finite stores as 0.
std::int16_t snorm16(float x) {
  if (!std::isfinite(x)) x = 0.0f;
  // Clamping comes before scaling so that the result fits 16 bits. The scale is the same on both
  // sides of zero: -1 becomes -32767, 0 stays exactly 0, and 0.5 rounds from 16383.5 to 16384.
  return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
}
std::uint16_t unorm16(float x) {
  if (!std::isfinite(x)) x = 0.0f;
  return static_cast<std::uint16_t>(std::lround(std::clamp(x, 0.0f, 1.0f) * 65535.0f));
}

}  // namespace

// The tangent is not carried over, and texture coordinates and colours outside 0 to 1 are clamped,
// so a mesh that repeats its texture through larger coordinates or uses brighter colours needs the
// full layout.
CompactVertex compact_vertex(const Vertex& v) {
  CompactVertex c;
  c.position = v.position;
  c.normal = {snorm16(v.normal.x), snorm16(v.normal.y), snorm16(v.normal.z), 32767};
  c.uv0 = {unorm16(v.uv0.x), unorm16(v.uv0.y)};
  c.color = {unorm16(v.color.r), unorm16(v.color.g), unorm16(v.color.b), unorm16(v.color.a)};
  return c;
}

std::size_t vertex_stride(VertexLayout layout) {
  return layout == VertexLayout::Compact ? sizeof(CompactVertex) : sizeof(Vertex);
}

Aabb compute_aabb(const std::vector<Vertex>& vertices) {
  // Without this an empty mesh would get the inverted box below, with min above max.
  if (vertices.empty()) return {};
  // Starts inside out, so the first vertex sets both corners.
  Aabb b{glm::vec3(std::numeric_limits<float>::max()), glm::vec3(std::numeric_limits<float>::lowest())};
  for (const auto& v : vertices) {
    b.min = glm::min(b.min, v.position);
    b.max = glm::max(b.max, v.position);
  }
  return b;
}

// Needs at least one sector and one stack, since both are divisors. Four sectors and two stacks
// give 5 * 3 = 15 vertices and 4 * 2 * 6 = 48 indices.
MeshData make_uv_sphere(float radius, int sectors, int stacks) {
  MeshData m;
  for (int j = 0; j <= stacks; ++j) {
    float v = float(j) / float(stacks);
    float phi = v * glm::pi<float>();
    // The inclusive end repeats the first column at the seam, with u = 1 instead of 0, so the
    // texture doesn't run backwards across the last sector.
    for (int i = 0; i <= sectors; ++i) {
      float u = float(i) / float(sectors);
      float theta = u * glm::two_pi<float>();
      glm::vec3 n{std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta)};
      Vertex vx;
      vx.position = n * radius;
      vx.normal = n;
      vx.uv0 = {u, v};
      // The direction in which u grows. It depends on theta alone, so it keeps unit length at the
      // poles too.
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

// `right` and `up` are half extents, and the face looks along right x up. Neither may be zero or
// parallel to the other, or normalizing yields NaN.
void add_face(MeshData& m, glm::vec3 center, glm::vec3 right, glm::vec3 up) {
  const auto base = static_cast<std::uint32_t>(m.vertices.size());
  glm::vec3 n = glm::normalize(glm::cross(right, up));
  // In step with the corners below: v = 1 at the bottom edge and 0 at the top.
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
  // Z x X is +Y, so the plane faces up; swapping the two would turn it over.
  add_face(m, {0, 0, 0}, {0, 0, h}, {h, 0, 0});
  m.aabb = compute_aabb(m.vertices);
  return m;
}

MeshData make_disc(float radius, int segments) {
  MeshData m;
  const int n = std::max(segments, 3);
  Vertex centre;
  centre.normal = {0.0f, 0.0f, 1.0f};
  centre.uv0 = {0.5f, 0.5f};
  m.vertices.push_back(centre);
  for (int i = 0; i < n; ++i) {
    const float a = 2.0f * glm::pi<float>() * static_cast<float>(i) / static_cast<float>(n);
    const glm::vec2 dir(std::cos(a), std::sin(a));
    Vertex v;
    v.position = glm::vec3(dir * radius, 0.0f);
    v.normal = {0.0f, 0.0f, 1.0f};
    // Y is negated so that the top of the disc gets v = 0, as on the quad.
    v.uv0 = 0.5f + 0.5f * glm::vec2(dir.x, -dir.y);
    m.vertices.push_back(v);
  }
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(n); ++i) {
    // The rim starts at index 1, after the centre. The modulo closes the fan: with three segments
    // the last triangle is 0, 3, 1.
    const std::uint32_t a = 1 + i, b = 1 + (i + 1) % static_cast<std::uint32_t>(n);
    m.indices.insert(m.indices.end(), {0, a, b});
  }
  m.aabb = compute_aabb(m.vertices);
  return m;
}

MeshData make_annulus(float inner, float outer, int segments) {
  MeshData m;
  const int n = std::max(segments, 3);
  for (int i = 0; i <= n; ++i) {
    const float a = 2.0f * glm::pi<float>() * static_cast<float>(i) / static_cast<float>(n);
    const glm::vec2 dir(std::cos(a), std::sin(a));
    const float u = static_cast<float>(i) / static_cast<float>(n);
    for (int ring = 0; ring < 2; ++ring) {
      Vertex v;
      v.position = glm::vec3(dir * (ring ? outer : inner), 0.0f);
      v.normal = {0.0f, 0.0f, 1.0f};
      v.uv0 = {u, static_cast<float>(ring)};
      m.vertices.push_back(v);
    }
  }
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(n); ++i) {
    // Vertices alternate inner, outer: a and b are this column's pair, c and d the next one's. The
    // repeated last column makes the wrap unnecessary.
    const std::uint32_t a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
    m.indices.insert(m.indices.end(), {a, b, c, b, d, c});
  }
  m.aabb = compute_aabb(m.vertices);
  return m;
}

MeshData make_icosphere(float radius, int subdivisions) {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  std::vector<glm::vec3> p = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                              {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  for (auto& v : p) v = glm::normalize(v);
  std::vector<std::uint32_t> tri = {0, 11, 5, 0, 5,  1,  0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                                    4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9,  4, 3, 4,  2,  3, 2, 6, 3,
                                    6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  // Each round turns a triangle into four, so the cap of 6 limits the mesh to 20 * 4^6 = 81920
  // triangles.
  for (int s = 0; s < std::clamp(subdivisions, 0, 6); ++s) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> mid;
    auto middle = [&](std::uint32_t a, std::uint32_t b) {
      // Neighbouring triangles walk their shared edge in opposite directions; ordering the ends
      // gives both the same key, and so the same midpoint vertex.
      const auto key = std::minmax(a, b);
      // The size is read before the push, so it is the index the new midpoint will get.
      auto [it, fresh] = mid.try_emplace(key, static_cast<std::uint32_t>(p.size()));
      if (fresh) p.push_back(glm::normalize(p[a] + p[b]));
      return it->second;
    };
    std::vector<std::uint32_t> next;
    for (std::size_t k = 0; k < tri.size(); k += 3) {
      const std::uint32_t a = tri[k], b = tri[k + 1], c = tri[k + 2];
      const std::uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
      // Three corner triangles and the middle one, all wound like their parent.
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    tri = std::move(next);
  }
  MeshData m;
  for (const glm::vec3& n : p) {
    Vertex v;
    v.position = n * radius;
    v.normal = n;
    v.uv0 = {0.5f + std::atan2(n.z, n.x) / (2.0f * glm::pi<float>()), 0.5f - std::asin(n.y) / glm::pi<float>()};
    m.vertices.push_back(v);
  }
  m.indices = std::move(tri);
  m.aabb = compute_aabb(m.vertices);
  return m;
}

MeshData make_box(glm::vec3 size) {
  MeshData m;
  glm::vec3 h = 0.5f * size;
  // The faces don't share vertices, which gives hard edges: 24 vertices and 36 indices. In each
  // call right x up points away from the centre.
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
