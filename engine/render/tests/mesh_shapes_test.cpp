/*
 * Checks the index counts, winding and vertex positions of the generated ring, sphere and disc
 * meshes. Winding is tested through the cross product of two triangle edges, which must point to
 * the visible side. The disc is also built with too few segments to test its lower limit.
 */
#include <gtest/gtest.h>

#include <glm/glm.hpp>

#include "quarn/engine/render/mesh.hpp"

namespace quarn::engine::render {
namespace {

// Every triangle faces away from the centre (or along +Z for the flat ring),
// so back-face culling keeps the visible side.
TEST(MeshShapes, AnnulusAndIcosphereFaceOutward) {
  const MeshData ring = make_annulus(0.55f, 0.7f, 32);
  // Each of the 32 segments is a quad of two triangles, hence six indices.
  EXPECT_EQ(ring.indices.size(), 32u * 6u);
  for (std::size_t k = 0; k < ring.indices.size(); k += 3) {
    const glm::vec3 a = ring.vertices[ring.indices[k]].position, b = ring.vertices[ring.indices[k + 1]].position,
                    c = ring.vertices[ring.indices[k + 2]].position;
    EXPECT_GT(glm::cross(b - a, c - a).z, 0.0f) << k;
  }
  for (const Vertex& v : ring.vertices) {
    const float r = glm::length(glm::vec2(v.position));
    EXPECT_TRUE(std::abs(r - 0.55f) < 1e-5f || std::abs(r - 0.7f) < 1e-5f) << r;
  }
  const MeshData ball = make_icosphere(1.0f, 1);
  // An icosahedron has 20 faces, 12 vertices and 30 edges. One subdivision makes 20 * 4 = 80 faces
  // and 12 + 30 = 42 vertices, which holds only if neighbouring faces share their edge midpoints.
  EXPECT_EQ(ball.indices.size(), 80u * 3u);
  EXPECT_EQ(ball.vertices.size(), 42u);
  for (std::size_t k = 0; k < ball.indices.size(); k += 3) {
    const glm::vec3 a = ball.vertices[ball.indices[k]].position, b = ball.vertices[ball.indices[k + 1]].position,
                    c = ball.vertices[ball.indices[k + 2]].position;
    // The sum of the corners points from the origin towards the triangle's middle, so a positive
    // dot product means outward.
    EXPECT_GT(glm::dot(glm::cross(b - a, c - a), a + b + c), 0.0f) << k;
  }
  for (const Vertex& v : ball.vertices) EXPECT_NEAR(glm::length(v.position), 1.0f, 1e-5f);
}

TEST(MeshShapes, DiscIsAFanFacingPlusZWithItsRimAtTheRadius) {
  struct Case {
    int segments;
    std::size_t triangles;
  };
  // Counts below 3, including zero and negative ones, are raised to 3, the fewest that enclose an
  // area.
  for (const Case c : {Case{32, 32}, Case{3, 3}, Case{1, 3}, Case{0, 3}, Case{-5, 3}}) {
    const MeshData disc = make_disc(4.0f, c.segments);
    ASSERT_EQ(disc.indices.size(), c.triangles * 3) << c.segments;
    EXPECT_EQ(disc.vertices.size(), c.triangles + 1);
    for (std::size_t k = 0; k < disc.indices.size(); k += 3) {
      const glm::vec3 a = disc.vertices[disc.indices[k]].position, b = disc.vertices[disc.indices[k + 1]].position,
                      p = disc.vertices[disc.indices[k + 2]].position;
      EXPECT_GT(glm::cross(b - a, p - a).z, 0.0f) << k;
    }
    // Starts at 1 because vertex 0 is the centre of the fan, not on the rim.
    for (std::size_t i = 1; i < disc.vertices.size(); ++i) {
      EXPECT_NEAR(glm::length(disc.vertices[i].position), 4.0f, 1e-5f);
      EXPECT_EQ(disc.vertices[i].normal, glm::vec3(0, 0, 1));
    }
  }
  const MeshData disc = make_disc(4.0f, 32);
  // With 32 segments the rim has vertices on the axes, so the box reaches the full radius; a
  // triangle's would not on every side.
  EXPECT_NEAR(disc.aabb.min.x, -4.0f, 1e-5f);
  EXPECT_NEAR(disc.aabb.max.y, 4.0f, 1e-4f);
  EXPECT_EQ(disc.aabb.min.z, 0.0f);
}

}  // namespace
}  // namespace quarn::engine::render
