// Several cameras in one frame: render targets with a transparent clear,
// rectangles of the window, their order and layers.
#include <gtest/gtest.h>

#include <algorithm>

#include "quarn/engine/app.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/transform.hpp"
#include "render_fixture.hpp"

namespace quarn::engine::render {
namespace {

TEST(ViewRectClamp, CutsToTheTargetAndDropsEmptyRects) {
  struct Case {
    ViewRect in;
    std::optional<ViewRect> out;
  };
  const glm::uvec2 target{64, 48};
  const Case cases[] = {
      {{{0, 0}, {64, 48}}, ViewRect{{0, 0}, {64, 48}}},
      {{{10, 20}, {20, 10}}, ViewRect{{10, 20}, {20, 10}}},
      {{{40, 40}, {100, 100}}, ViewRect{{40, 40}, {24, 8}}},  // a stale rect from a larger window
      {{{64, 0}, {10, 10}}, std::nullopt},
      {{{0, 48}, {10, 10}}, std::nullopt},
      {{{5, 5}, {0, 10}}, std::nullopt},
      {{{0xFFFFFFF0u, 0}, {0x20u, 10}}, std::nullopt},  // no wrap-around
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clamp_view_rect(c.in, target), c.out) << c.in.position.x << "," << c.in.position.y;
  }
}

// A headless 64x64 app; unlit red and green balls on layers 1 and 2.
struct ViewsApp : ::testing::Test {
  App app;
  MeshId sphere;
  MaterialId red;
  MaterialId green;

  ViewsApp() {
    DefaultPlugins d = DefaultPlugins::headless();
    d.window.primary_window->resolution.physical_width = 64;
    d.window.primary_window->resolution.physical_height = 64;
    app.add_plugins(d);
    RenderPlugin rp;
    rp.options.validation = true;
    app.add_plugins(std::move(rp));
    app.insert_resource(ClearColor{{0.0f, 0.0f, 1.0f, 1.0f}});
    auto& ctx = app.world().resource_mut<RenderContext>();
    sphere = *ctx.add_mesh(make_uv_sphere(1.0f, 24, 12));
    StandardMaterial m;
    m.unlit = true;
    m.base_color = {1, 0, 0, 1};
    red = *ctx.renderer->add_material(m);
    m.base_color = {0, 1, 0, 1};
    green = *ctx.renderer->add_material(m);
    app.world().spawn(Mesh3d{sphere}, MeshMaterial3d{red}, Transform::from_xyz(0, 0, 0), RenderLayers::layer(1));
    app.world().spawn(Mesh3d{sphere}, MeshMaterial3d{green}, Transform::from_xyz(100, 0, 0), RenderLayers::layer(2));
  }
  ~ViewsApp() override { EXPECT_EQ(renderer().validation_errors(), 0u); }
  Renderer& renderer() { return *app.world().resource_mut<RenderContext>().renderer; }
  // A camera 4 units in front of `at`, seeing `layers`.
  Entity camera(glm::dvec3 at, RenderLayers layers, Camera3d cam = {}) {
    cam.camera.clear_color = {0, 0, 0, 1};
    cam.camera.bloom.reset();
    return app.world().spawn(cam, Transform::from_translation(at + glm::dvec3(0, 0, 4)).looking_at(at, {0, 1, 0}),
                             layers);
  }
  Pixels window() {
    auto p = renderer().read_pixels();
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : Pixels{};
  }
};

// Which colour a pixel shows after tone mapping: 'r', 'g', 'b', or 'k' for black.
char hue(const std::uint8_t* px) {
  const int m = std::max({px[0], px[1], px[2]});
  if (m < 40) return 'k';
  return m == px[0] ? 'r' : m == px[1] ? 'g' : 'b';
}

TEST_F(ViewsApp, CameraDrawsIntoAnImageWithATransparentClearAndOnlyItsLayers) {
  Handle<Image> image = app.world().resource_mut<Assets<Image>>().add(testing::solid_image(32, 16, {9, 9, 9, 255}));
  camera({0, 0, 0}, RenderLayers::layer(0));  // the window's camera sees neither ball
  Camera3d cam;
  cam.target = image;
  cam.order = 1;
  Entity e = camera({0, 0, 0}, RenderLayers::layer(1), cam);
  app.world().get_mut<Camera3d>(e)->camera.clear_color = {0, 0, 0, 0};
  app.update();

  auto& ctx = app.world().resource_mut<RenderContext>();
  auto id = ctx.image(app.world().resource<Assets<Image>>(), image);
  ASSERT_TRUE(id.ok());
  auto px = renderer().read_image(*id);
  ASSERT_TRUE(px.ok()) << px.error().what();
  ASSERT_EQ(px->width, 32u);  // the asset's size, not the window's
  ASSERT_EQ(px->height, 16u);
  EXPECT_EQ(px->at(0, 0)[3], 0);  // transparent where nothing was drawn
  EXPECT_EQ(px->at(31, 15)[3], 0);
  EXPECT_EQ(hue(px->at(16, 8)), 'r');
  EXPECT_EQ(px->at(16, 8)[3], 255);
  // The window's own camera saw no ball.
  EXPECT_EQ(hue(window().at(32, 32)), 'k');
}

TEST_F(ViewsApp, ViewportCamerasDrawTheirRectanglesInOrderOverTheClearedWindow) {
  Camera3d left;
  left.viewport = ViewRect{{0, 0}, {32, 32}};
  camera({0, 0, 0}, RenderLayers::layer(1), left);
  Camera3d right;
  right.viewport = ViewRect{{32, 0}, {64, 32}};  // reaches past the window: clamped
  camera({100, 0, 0}, RenderLayers::layer(2), right);
  app.update();
  app.update();
  Pixels px = window();
  EXPECT_EQ(hue(px.at(16, 16)), 'r');
  EXPECT_EQ(hue(px.at(48, 16)), 'g');
  EXPECT_EQ(hue(px.at(32, 56)), 'b') << "no camera below: ClearColor";

  // A later camera over the left one's rectangle wins; an earlier one loses.
  Camera3d over;
  over.viewport = ViewRect{{0, 0}, {32, 32}};
  over.order = 5;
  camera({100, 0, 0}, RenderLayers::layer(2), over);
  Camera3d under;
  under.viewport = ViewRect{{32, 0}, {32, 32}};
  under.order = -5;
  camera({0, 0, 0}, RenderLayers::layer(1), under);
  app.update();
  px = window();
  EXPECT_EQ(hue(px.at(16, 16)), 'g');
  EXPECT_EQ(hue(px.at(48, 16)), 'g');
}

TEST_F(ViewsApp, WindowCameraWithAViewportDrawsOverTheMainCamera) {
  camera({0, 0, 0}, RenderLayers::layer(1));  // the whole window: red ball in the middle
  Camera3d inset;
  inset.viewport = ViewRect{{0, 0}, {16, 16}};
  inset.order = 1;
  camera({100, 0, 0}, RenderLayers::layer(2), inset);
  app.update();
  Pixels px = window();
  EXPECT_EQ(hue(px.at(32, 32)), 'r');
  EXPECT_EQ(hue(px.at(8, 8)), 'g');
  EXPECT_EQ(hue(px.at(60, 4)), 'k') << "the main camera's clear colour";
}

}  // namespace
}  // namespace quarn::engine::render
