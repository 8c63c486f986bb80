/*
 * Builds the primitive meshes that models are put together from, and holds the palette they are
 * coloured with. Each generator makes positions, normals and indices, then points all its vertices
 * at one palette cell and computes the bounds. Callers place a piece with a matrix and merge it
 * into a larger mesh, rigidly bound to one joint if the target is skinned. Triangles wind
 * counter-clockwise seen from outside, and the later steps preserve this.
 */
#include "shapes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include <glm/gtc/constants.hpp>

namespace quarn::modelgen {

namespace {

// A colour's position is its swatch's number and so its atlas cell; keep this list in step with
// the enum.
constexpr std::array<glm::u8vec3, std::size_t(Swatch::kCount)> kColors{{
    {58, 128, 44},   // Leaf
    {36, 92, 34},    // LeafDark
    {96, 164, 62},   // LeafLight
    {92, 118, 48},   // LeafOlive
    {104, 70, 42},   // Bark
    {70, 48, 32},    // BarkDark
    {128, 112, 96},  // DeadWood
    {132, 130, 126}, // Stone
    {88, 86, 84},    // StoneDark
    {120, 84, 70},   // IronOre
    {226, 180, 150}, // Skin
    {170, 40, 36},   // ClothRed
    {120, 86, 56},   // ClothBrown
    {60, 110, 64},   // ClothGreen
    {52, 76, 150},   // ClothBlue
    {222, 180, 60},  // Gold
    {156, 110, 66},  // Wood
    {98, 66, 40},    // WoodDark
    {150, 60, 44},   // RoofRed
    {214, 200, 172}, // Plaster
    {150, 150, 160}, // Iron
    {212, 186, 100}, // Straw
    {240, 240, 240}, // White
    {24, 24, 24},    // Black
}};

}  // namespace

glm::u8vec3 swatch_color(Swatch s) { return kColors[std::size_t(s)]; }

// Aims at the middle of the cell, as far as possible from neighbouring colours when the texture is
// filtered. WoodDark is 17, so column 1, row 2, giving (0.1875, 0.3125).
glm::vec2 swatch_uv(Swatch s) {
  const auto i = static_cast<int>(s);
  return {(float(i % 8) + 0.5f) / 8.0f, (float(i / 8) + 0.5f) / 8.0f};
}

namespace {

void paint(MeshData& m, Swatch s) {
  for (auto& v : m.vertices) v.uv0 = swatch_uv(s);
  m.aabb = engine::render::compute_aabb(m.vertices);
}

}  // namespace

MeshData box(glm::vec3 size, Swatch s) {
  MeshData m = engine::render::make_box(size);
  paint(m, s);
  return m;
}

// Stands on y = 0 and reaches up to `height`, which must not be zero because the slope divides by
// it. Segments share no vertices, so sides and caps keep separate normals. A radius of 0 makes a
// cone and drops that cap; half of each side quad then has no area.
MeshData cylinder(float bottom_radius, float top_radius, float height, int segments, Swatch s) {
  MeshData m;
  // Tilts the side normals to stand square to the wall: radii 0.2 and 0.1 over a height of 0.5
  // give 0.2 up for each 1 outwards.
  const float slope = (bottom_radius - top_radius) / height;
  for (int i = 0; i < segments; ++i) {
    const float a0 = glm::two_pi<float>() * float(i) / float(segments);
    const float a1 = glm::two_pi<float>() * float(i + 1) / float(segments);
    const auto base = static_cast<std::uint32_t>(m.vertices.size());
    for (float a : {a0, a1}) {
      const glm::vec3 dir(std::cos(a), 0.0f, std::sin(a));
      const glm::vec3 n = glm::normalize(glm::vec3(dir.x, slope, dir.z));
      engine::render::Vertex lo;
      lo.position = dir * bottom_radius;
      lo.normal = n;
      engine::render::Vertex hi;
      hi.position = dir * top_radius + glm::vec3(0, height, 0);
      hi.normal = n;
      m.vertices.push_back(lo);
      m.vertices.push_back(hi);
    }
    // Counter-clockwise seen from outside.
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base + 2, base + 1, base + 3});
    // Caps.
    for (int cap = 0; cap < 2; ++cap) {
      const float y = cap ? height : 0.0f;
      const float r = cap ? top_radius : bottom_radius;
      if (r <= 0.0f) continue;
      const glm::vec3 n(0, cap ? 1.0f : -1.0f, 0);
      const auto c = static_cast<std::uint32_t>(m.vertices.size());
      for (const glm::vec3 p : {glm::vec3(0, y, 0), glm::vec3(std::cos(a0) * r, y, std::sin(a0) * r),
                                glm::vec3(std::cos(a1) * r, y, std::sin(a1) * r)}) {
        engine::render::Vertex v;
        v.position = p;
        v.normal = n;
        m.vertices.push_back(v);
      }
      // Angles run from +X towards +Z, which is clockwise seen from above, so the top cap swaps
      // its rim vertices to face up.
      if (cap) {
        m.indices.insert(m.indices.end(), {c, c + 2, c + 1});
      } else {
        m.indices.insert(m.indices.end(), {c, c + 1, c + 2});
      }
    }
  }
  paint(m, s);
  return m;
}

// Starts from the 12 corners and 20 faces of an icosahedron. Each pass splits every face into
// four, so one subdivision gives 42 vertices and 80 faces.
MeshData icosphere(float radius, int subdivisions, Swatch s) {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  std::vector<glm::vec3> pts = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (auto& p : pts) p = glm::normalize(p);
  std::vector<glm::uvec3> faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                                   {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                                   {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (int d = 0; d < subdivisions; ++d) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> mid;
    auto middle = [&](std::uint32_t a, std::uint32_t b) {
      // Sorting the pair lets both triangles on an edge find the same midpoint, whichever way they
      // walk it, so the vertices stay shared.
      auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      pts.push_back(glm::normalize(pts[a] + pts[b]));
      return mid[key] = static_cast<std::uint32_t>(pts.size() - 1);
    };
    std::vector<glm::uvec3> next;
    for (const auto& f : faces) {
      const std::uint32_t a = middle(f.x, f.y);
      const std::uint32_t b = middle(f.y, f.z);
      const std::uint32_t c = middle(f.z, f.x);
      next.insert(next.end(), {{f.x, a, c}, {f.y, b, a}, {f.z, c, b}, {a, b, c}});
    }
    faces = std::move(next);
  }
  MeshData m;
  for (const glm::vec3& p : pts) {
    engine::render::Vertex v;
    v.position = p * radius;
    v.normal = p;
    m.vertices.push_back(v);
  }
  for (const auto& f : faces) m.indices.insert(m.indices.end(), {f.x, f.y, f.z});
  paint(m, s);
  return m;
}

MeshData transformed(MeshData piece, const glm::mat4& m) {
  // The inverse transpose keeps normals perpendicular under uneven scaling, so the matrix must be
  // invertible: a scale of 0 on an axis is not allowed.
  const glm::mat3 n = glm::transpose(glm::inverse(glm::mat3(m)));
  for (auto& v : piece.vertices) {
    v.position = glm::vec3(m * glm::vec4(v.position, 1.0f));
    v.normal = glm::normalize(n * v.normal);
  }
  // A mirroring matrix turns the triangles inside out; swapping two corners restores the winding.
  if (glm::determinant(glm::mat3(m)) < 0.0f) {
    for (std::size_t i = 0; i + 2 < piece.indices.size(); i += 3) std::swap(piece.indices[i + 1], piece.indices[i + 2]);
  }
  piece.aabb = engine::render::compute_aabb(piece.vertices);
  return piece;
}

void append(MeshData& to, const MeshData& piece) {
  // Taken before the insert, since the piece's indices count from its own first vertex: with 24
  // vertices already there, its index 0 becomes 24.
  const auto base = static_cast<std::uint32_t>(to.vertices.size());
  to.vertices.insert(to.vertices.end(), piece.vertices.begin(), piece.vertices.end());
  for (std::uint32_t i : piece.indices) to.indices.push_back(base + i);
  to.aabb = engine::render::compute_aabb(to.vertices);
}

void append_skinned(MeshData& to, const MeshData& piece, std::uint16_t joint) {
  append(to, piece);
  // Only the entries added by resize get this joint, at full weight; earlier ones keep theirs.
  // Vertices added before by plain append() have no entry yet and would be bound to this joint
  // too, so build a skinned mesh with this function throughout.
  to.skin.resize(to.vertices.size(), engine::render::SkinInfluence{glm::u16vec4(joint, 0, 0, 0), glm::vec4(1, 0, 0, 0)});
}

}  // namespace quarn::modelgen
