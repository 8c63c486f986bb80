#pragma once
// CPU-side meshes: one vertex record for every mesh (stored on the GPU in
// one of two layouts), u32 indices, and an explicit bounding box used for
// culling and picking.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/type_precision.hpp>

namespace quarn::engine::render {

struct Aabb {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
  glm::vec3 center() const { return 0.5f * (min + max); }
  glm::vec3 half_extents() const { return 0.5f * (max - min); }
};

// Interleaved as the vertex shaders read it (locations 0-5, 72 bytes).
struct Vertex {
  glm::vec3 position{0.0f};
  glm::vec3 normal{0.0f, 1.0f, 0.0f};
  glm::vec2 uv0{0.0f};
  glm::vec2 uv1{0.0f};
  glm::vec4 color{1.0f};
  glm::vec4 tangent{1.0f, 0.0f, 0.0f, 1.0f};
};
static_assert(sizeof(Vertex) == 72);

enum class Topology : std::uint8_t { Triangles, Lines };

// How a mesh's vertices are stored on the GPU; a material draws meshes of one
// layout (MaterialExtension::vertex_layout), and the vertex shaders read the
// same inputs from either.
// - Standard: every field of Vertex, as it is (72 bytes).
// - Compact: position as it is; normal, uv0 and colour as 16-bit normalised
//   integers (normal in [-1, 1], uv0 and colour clamped to [0, 1]); no uv1 or
//   tangent of its own: the shader's uv1 reads uv0, its tangent the normal
//   with w = 1 (32 bytes). For large meshes that need neither, such as terrain.
enum class VertexLayout : std::uint8_t { Standard, Compact };

struct CompactVertex {
  glm::vec3 position{0.0f};
  glm::i16vec4 normal{0, 32767, 0, 32767};  // snorm; w is the tangent's sign (1)
  glm::u16vec2 uv0{0};                      // unorm
  glm::u16vec4 color{65535};                // unorm
};
static_assert(sizeof(CompactVertex) == 32);
static_assert(alignof(CompactVertex) == 4);
static_assert(offsetof(CompactVertex, normal) == 12 && offsetof(CompactVertex, uv0) == 20 &&
              offsetof(CompactVertex, color) == 24);

CompactVertex compact_vertex(const Vertex& v);
// Bytes a vertex takes on the GPU in `layout`.
std::size_t vertex_stride(VertexLayout layout);

// Up to four joints of a skin and their weights (summing to 1), per vertex of a
// skinned mesh; the GPU skinning pass reads them beside the vertices.
struct SkinInfluence {
  glm::u16vec4 joints{0};
  glm::vec4 weights{1.0f, 0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(SkinInfluence) == 24);

struct MeshData {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<SkinInfluence> skin;  // empty, or one per vertex for a skinned mesh
  Topology topology = Topology::Triangles;
  VertexLayout layout = VertexLayout::Standard;  // Compact: no skin
  Aabb aabb;  // local space; compute_aabb() fills it from the vertices
};

Aabb compute_aabb(const std::vector<Vertex>& vertices);

MeshData make_uv_sphere(float radius, int sectors, int stacks);
// A square in the XY plane facing +Z, side `size`, centred on the origin.
MeshData make_quad(float size);
// An axis-aligned box centred on the origin.
MeshData make_box(glm::vec3 size);
// A square in the XZ plane facing +Y.
MeshData make_plane(float size);
// A flat disc in the XY plane facing +Z, centred on the origin: a fan of
// `segments` triangles (at least 3) around a centre vertex, corners at `radius`.
MeshData make_disc(float radius, int segments);
// A flat ring in the XY plane facing +Z, between two radii, in `segments` pieces (at least 3).
MeshData make_annulus(float inner, float outer, int segments);
// A sphere from an icosahedron whose triangles are split in four `subdivisions`
// times (20 * 4^n triangles), vertices at `radius`.
MeshData make_icosphere(float radius, int subdivisions);

}  // namespace quarn::engine::render
