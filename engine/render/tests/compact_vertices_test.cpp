#include <cmath>
#include <limits>

#include "render_fixture.hpp"

namespace quarn::engine::render::testing {
namespace {

TEST(CompactVertex, PacksWhatTheShadersReadAndClampsTheRest) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Vertex in;
    glm::vec4 normal;  // as the shader reads it (tangent = the same with w 1)
    glm::vec2 uv0;
    glm::vec4 color;
  };
  const Case cases[] = {
      {"in range", {{1, 2, 3}, {0.6f, -0.8f, 0}, {0.25f, 0.75f}, {9, 9}, {0.1f, 0.5f, 1, 0}, {}},
       {0.6f, -0.8f, 0, 1}, {0.25f, 0.75f}, {0.1f, 0.5f, 1, 0}},
      {"outside [0, 1]", {{0, 0, 0}, {2, -3, 0}, {-1, 4}, {}, {1.5f, -0.5f, 0.5f, 2}, {}},
       {1, -1, 0, 1}, {0, 1}, {1, 0, 0.5f, 1}},
      {"not finite", {{0, 0, 0}, {nan, 1, 0}, {nan, 0.5f}, {}, {nan, 1, 1, 1}, {}},
       {0, 1, 0, 1}, {0, 0.5f}, {0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    const CompactVertex v = compact_vertex(c.in);
    EXPECT_EQ(v.position, c.in.position) << c.what;
    const glm::vec4 normal = glm::vec4(v.normal) / 32767.0f;
    const glm::vec2 uv0 = glm::vec2(v.uv0) / 65535.0f;
    const glm::vec4 color = glm::vec4(v.color) / 65535.0f;
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(normal[i], c.normal[i], 1e-4f) << c.what << " normal " << i;
      EXPECT_NEAR(color[i], c.color[i], 1e-4f) << c.what << " colour " << i;
    }
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(uv0[i], c.uv0[i], 1e-4f) << c.what << " uv0 " << i;
  }
  EXPECT_EQ(vertex_stride(VertexLayout::Standard), 72u);
  EXPECT_EQ(vertex_stride(VertexLayout::Compact), 32u);
}

class CompactMeshes : public RenderTest {
 protected:
  // A lit sphere with a colour per vertex and a 2x2 checker over its uv0.
  static MeshData coloured_sphere() {
    MeshData m = make_uv_sphere(1.0f, 24, 16);
    for (Vertex& v : m.vertices) v.color = {0.5f + 0.5f * v.normal.x, 0.5f + 0.5f * v.normal.y, 0.3f, 1};
    return m;
  }
  ImageId checker() {
    auto image = Image::from_rgba8(2, 2, {255, 255, 255, 255, 40, 40, 40, 255, 40, 40, 40, 255, 255, 255, 255, 255});
    EXPECT_TRUE(image.ok());
    image->sampler = SamplerDescriptor::nearest();
    auto id = r().add_image(*image);
    EXPECT_TRUE(id.ok()) << id.error().what();
    return id.ok() ? *id : ImageId{};
  }
  MaterialId material_for(VertexLayout layout, ImageId texture) {
    StandardMaterial m;
    m.base_color_texture = texture;
    MaterialExtension ext;
    ext.vertex_layout = layout;
    return material(m, ext);
  }
  static Scene sunlit(bool shadows) {
    Scene s;
    s.camera = look_at({0, 6, 4}, {0, 0, 0});
    DirectionalLight sun;
    sun.direction = glm::normalize(glm::vec3(1, -1, 0));
    sun.shadows = shadows;
    sun.cascades = {1, 0.1f, 40.0f, 40.0f, 0.2f};
    s.directional_lights.push_back(sun);
    s.ambient.brightness = 100.0f;
    return s;
  }
  // Pixels of two HDR frames that differ by more than 0.01 in a channel, and pixels lit in the first.
  static std::pair<int, int> compare(const HdrPixels& a, const HdrPixels& b) {
    int differ = 0, lit = 0;
    for (std::uint32_t y = 0; y < a.height; ++y) {
      for (std::uint32_t x = 0; x < a.width; ++x) {
        bool apart = false;
        for (int c = 0; c < 3; ++c) apart = apart || std::abs(a.at(x, y)[c] - b.at(x, y)[c]) > 0.01f;
        differ += apart;
        lit += a.at(x, y)[0] + a.at(x, y)[1] > 0.01f;
      }
    }
    return {differ, lit};
  }
};

// The same sphere in either layout, each drawn by a material of its layout
// over a plane it shadows, gives the same picture (normals, uv0 and colours
// read from 16-bit integers); the shadow comes from its own caster stage.
TEST_F(CompactMeshes, DrawTheSamePictureAsStandardOnesShadowsIncluded) {
  const ImageId tex = checker();
  MeshData standard = coloured_sphere();
  MeshData compact = standard;
  compact.layout = VertexLayout::Compact;
  const MeshId plane = mesh(make_plane(20.0f));
  StandardMaterial grey;
  grey.base_color = {0.7f, 0.7f, 0.7f, 1};
  const MaterialId ground = material(grey);
  const glm::mat4 above = glm::translate(glm::mat4(1.0f), {0, 1.5f, 0});
  for (bool shadows : {false, true}) {
    Scene a = sunlit(shadows);
    a.instances.push_back({plane, ground, glm::mat4(1.0f)});
    Scene b = a;
    a.instances.push_back({mesh(standard), material_for(VertexLayout::Standard, tex), above});
    b.instances.push_back({mesh(compact), material_for(VertexLayout::Compact, tex), above});
    const HdrPixels pa = hdr_frame(a);
    const HdrPixels pb = hdr_frame(b);
    EXPECT_EQ(r().last_frame_stats().instances_unmatched, 0u);
    const auto [differ, lit] = compare(pa, pb);
    EXPECT_GT(lit, 128 * 128 / 2) << "shadows " << shadows;
    EXPECT_LE(differ, 2) << "shadows " << shadows;  // a texel edge may fall on either side of a rounded uv
    if (shadows) {
      // Under the sphere, on the plane: in its shadow in both pictures.
      Scene none = sunlit(true);
      none.instances.push_back({plane, ground, glm::mat4(1.0f)});
      const HdrPixels unshadowed = hdr_frame(none);
      const glm::vec3 d = none.directional_lights[0].direction;
      const glm::vec3 under = glm::vec3(0, 1.5f, 0) - (1.5f / d.y) * d;
      auto px = *world_to_viewport(a.camera, {128, 128}, under);
      const auto x = std::uint32_t(px.x), y = std::uint32_t(px.y);
      EXPECT_LT(pb.at(x, y)[1], 0.6f * unshadowed.at(x, y)[1]) << "the compact sphere casts its shadow";
    }
  }
}

// A mesh and a material of different layouts are left out of the frame (and
// counted) rather than read wrongly; a skinned mesh must be standard.
TEST_F(CompactMeshes, AreDrawnOnlyByMaterialsOfTheirLayout) {
  MeshData compact = coloured_sphere();
  compact.layout = VertexLayout::Compact;
  Scene s = sunlit(false);
  s.instances.push_back({mesh(compact), material_for(VertexLayout::Standard, ImageId{}), glm::mat4(1.0f)});
  s.instances.push_back({mesh(coloured_sphere()), material_for(VertexLayout::Compact, ImageId{}), glm::mat4(1.0f)});
  const HdrPixels p = hdr_frame(s);
  EXPECT_EQ(r().last_frame_stats().instances_unmatched, 2u);
  EXPECT_EQ(r().last_frame_stats().draw_calls, 0u);
  EXPECT_EQ(compare(p, p).second, 0) << "nothing drawn";

  compact.skin.assign(compact.vertices.size(), SkinInfluence{});
  EXPECT_FALSE(r().add_mesh(compact).ok());
}

}  // namespace
}  // namespace quarn::engine::render::testing
