#pragma once
// One offscreen renderer on lavapipe shared by the tests of a suite; every
// test fails when the validation layer reported an error during it.

#include <gtest/gtest.h>

#include <memory>
#include <span>

#include <glm/gtc/matrix_transform.hpp>

#include "quarn/engine/render/renderer.hpp"

namespace quarn::engine::render::testing {

std::span<const EmbeddedShader> test_shaders();

class RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ShaderLibrary lib;
    lib.add(test_shaders());
    RendererOptions o;
    o.width = 128;
    o.height = 128;
    o.validation = true;
    o.capture_hdr = true;
    o.shadow_map_size = 1024;
    auto r = Renderer::create_offscreen(o, std::move(lib));
    ASSERT_TRUE(r.ok()) << r.error().what();
    renderer_ = std::move(*r).release();
  }
  static void TearDownTestSuite() {
    delete renderer_;
    renderer_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(renderer_, nullptr); }
  void TearDown() override {
    if (renderer_) {
      EXPECT_EQ(renderer_->validation_errors(), 0u) << "validation errors";
    }
  }

  Renderer& r() { return *renderer_; }

  // A camera at `eye` looking at `target`, no bloom, black background.
  static Camera look_at(glm::vec3 eye, glm::vec3 target) {
    Camera c;
    c.world_from_view = glm::inverse(glm::lookAt(eye, target, glm::vec3(0, 1, 0)));
    return c;
  }

  Pixels frame(const Scene& scene) {
    auto st = r().render(scene);
    EXPECT_TRUE(st.ok()) << st.error().what();
    auto px = r().read_pixels();
    EXPECT_TRUE(px.ok()) << px.error().what();
    return px.ok() ? std::move(*px) : Pixels{};
  }

  template <typename T>
  MeshId mesh(const T& data) {
    auto m = r().add_mesh(data);
    EXPECT_TRUE(m.ok()) << m.error().what();
    return m.ok() ? *m : MeshId{};
  }
  MaterialId material(const StandardMaterial& m, const MaterialExtension& ext = {}) {
    auto id = r().add_material(m, ext);
    EXPECT_TRUE(id.ok()) << id.error().what();
    return id.ok() ? *id : MaterialId{};
  }

  static float luminance(const Pixels& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* c = p.at(x, y);
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  }

 private:
  static inline Renderer* renderer_ = nullptr;
};

}  // namespace quarn::engine::render::testing
