#pragma once
// One offscreen renderer on lavapipe shared by the tests of a suite; every
// test fails when the validation layer reported an error during it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "quarn/engine/render/renderer.hpp"
#include "renderer_impl.hpp"

namespace quarn::engine::render::testing {

std::span<const EmbeddedShader> test_shaders();

// GPU memory the renderer holds now: what a freed resource gives back.
inline VkDeviceSize gpu_bytes_in_use(const Renderer& r) { return r.impl().gpu().allocator->bytes_in_use(); }

// A width x height image of one colour.
inline Image solid_image(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgba[i % 4];
  return *Image::from_rgba8(width, height, std::move(pixels));
}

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

  // The image that entered tone mapping (the renderer keeps it: capture_hdr).
  HdrPixels hdr_frame(const Scene& scene) {
    auto st = r().render(scene);
    EXPECT_TRUE(st.ok()) << st.error().what();
    auto px = r().read_hdr();
    EXPECT_TRUE(px.ok()) << px.error().what();
    return px.ok() ? std::move(*px) : HdrPixels{};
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
