// Several cameras in one frame: render targets with a transparent clear,
// rectangles of the window, their order and layers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "quarn/engine/app.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/render/screenshot.hpp"
#include "quarn/engine/transform.hpp"
#include "render_fixture.hpp"

namespace quarn::engine::render {
namespace {

// Each case pairs a rectangle, given as position and size, with what remains of it inside the
// target, or nullopt when no area is left.
TEST(ViewRectClamp, CutsToTheTargetAndDropsEmptyRects) {
  struct Case {
    ViewRect in;
    std::optional<ViewRect> out;
  };
  const glm::uvec2 target{64, 48};
  // The third case keeps 64 - 40 = 24 columns and 48 - 40 = 8 rows. A position equal to the
  // target's width or height is already outside. In the last case 0xFFFFFFF0 + 0x20 wraps to 0x10
  // in 32 bits, so a clamp that trusted that sum would take the right edge to be 16.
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
  // One mesh shared by both balls; their material, place and layer tell them apart.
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
    // Blue matches neither ball nor the black that camera() sets, so a blue pixel shows that the
    // window's own clear colour is visible there.
    app.insert_resource(ClearColor{{0.0f, 0.0f, 1.0f, 1.0f}});
    auto& ctx = app.world().resource_mut<RenderContext>();
    sphere = *ctx.add_mesh(make_uv_sphere(1.0f, 24, 12));
    StandardMaterial m;
    // The scene has no lights; unlit lets the base colour show without them.
    m.unlit = true;
    m.base_color = {1, 0, 0, 1};
    red = *ctx.renderer->add_material(m);
    m.base_color = {0, 1, 0, 1};
    green = *ctx.renderer->add_material(m);
    // The balls stand 100 units apart on separate layers, so a camera has to be aimed at a ball
    // and also share its layer to show it.
    app.world().spawn(Mesh3d{sphere}, MeshMaterial3d{red}, Transform::from_xyz(0, 0, 0), RenderLayers::layer(1));
    app.world().spawn(Mesh3d{sphere}, MeshMaterial3d{green}, Transform::from_xyz(100, 0, 0), RenderLayers::layer(2));
  }
  // Runs after each test body while app is still alive, so validation errors from any frame of the
  // test fail it.
  ~ViewsApp() override { EXPECT_EQ(renderer().validation_errors(), 0u); }
  Renderer& renderer() { return *app.world().resource_mut<RenderContext>().renderer; }
  // A camera 4 units in front of `at`, seeing `layers`.
  Entity camera(glm::dvec3 at, RenderLayers layers, Camera3d cam = {}) {
    // Overrides whatever clear colour and bloom the passed camera carried. A test that wants
    // another clear colour must set it on the spawned entity, before the next update.
    cam.camera.clear_color = {0, 0, 0, 1};
    cam.camera.bloom.reset();
    return app.world().spawn(cam, Transform::from_translation(at + glm::dvec3(0, 0, 4)).looking_at(at, {0, 1, 0}),
                             layers);
  }
  // A failed read is recorded as a test failure and yields an empty Pixels, since a function
  // returning a value cannot use ASSERT.
  Pixels window() {
    auto p = renderer().read_pixels();
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : Pixels{};
  }
};

// Which colour a pixel shows after tone mapping: 'r', 'g', 'b', or 'k' for black.
char hue(const std::uint8_t* px) {
  // Only the largest channel counts, so tone mapping may shift the values: (200, 90, 30) gives
  // 'r'. Below 40 the pixel is black, alpha is ignored, and a tie goes to red first, then green.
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
  // Set here because camera() has just forced opaque black on the component.
  app.world().get_mut<Camera3d>(e)->camera.clear_color = {0, 0, 0, 0};
  app.update();

  auto& ctx = app.world().resource_mut<RenderContext>();
  // Translates the asset handle into the renderer's own image id, which read_image needs.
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
  // Clamping leaves x from 32 to 63, so the ball's centre is expected near x = 48, the pixel
  // checked below.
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
  // Spawned last yet expected to lose, which shows that order decides and not the sequence of
  // spawning.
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
  // This pixel lies outside both the inset and the ball. Black instead of blue means the
  // full-window camera cleared with its own colour, not with ClearColor.
  EXPECT_EQ(hue(px.at(60, 4)), 'k') << "the main camera's clear colour";
}

// Runs frames until every path has its ScreenshotSaved (at most 50 frames).
std::map<std::string, core::Status> run_until_saved(App& app, std::size_t count) {
  // Keyed by path: emplace keeps the first status if a path is reported twice. The map may hold
  // fewer than count entries when the frames run out, so callers check its size.
  std::map<std::string, core::Status> out;
  std::uint64_t next = 0;
  for (int i = 0; i < 50 && out.size() < count; ++i) {
    app.update();
    const auto& m = app.world().resource<Messages<ScreenshotSaved>>();
    // Resumes after the last message read, or at the oldest still held if earlier ones have been
    // dropped, so no id outside the stored range is asked for.
    for (std::uint64_t id = std::max(next, m.oldest_id()); id < m.next_id(); ++id) {
      out.emplace(m.at(id).path.string(), m.at(id).status);
    }
    next = m.next_id();
  }
  return out;
}

Image read_png(const std::filesystem::path& path) {
  auto bytes = core::read_file(path);
  EXPECT_TRUE(bytes.ok()) << path;
  // On failure the result is an empty Image; callers assert the width before they look at pixels.
  if (!bytes) return {};
  auto img = decode_image(*bytes);
  EXPECT_TRUE(img.ok());
  return img.ok() ? *img : Image{};
}

TEST_F(ViewsApp, ScreenshotServiceSavesTheWindowAndImageTargetsAndReportsFailures) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("quarn_views_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Handle<Image> image = app.world().resource_mut<Assets<Image>>().add(testing::solid_image(24, 24, {0, 0, 0, 255}));
  Handle<Image> plain = app.world().resource_mut<Assets<Image>>().add(testing::solid_image(4, 4, {0, 0, 0, 255}));
  camera({0, 0, 0}, RenderLayers::layer(1));
  Camera3d cam;
  cam.target = image;
  Entity e = camera({100, 0, 0}, RenderLayers::layer(2), cam);
  app.world().get_mut<Camera3d>(e)->camera.clear_color = {0, 0, 0, 0};
  app.update();  // the target exists from the first frame it is drawn

  auto& shots = app.world().resource_mut<Screenshots>();
  shots.window(dir / "window.png");
  shots.image(image, dir / "icon.png");
  shots.image(plain, dir / "plain.png");                  // no camera draws it
  // A regular file takes the name "file", so no folder of that name can be made and the last
  // request has to fail.
  ASSERT_TRUE(core::write_file_atomic(dir / "file", std::string_view("x")).ok());
  shots.window(dir / "file" / "window.png");  // a file where the folder should be
  // Failed requests must be answered too: waiting for four results covers two successes and two
  // errors.
  auto saved = run_until_saved(app, 4);
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_TRUE(saved.at((dir / "window.png").string()).ok());
  EXPECT_TRUE(saved.at((dir / "icon.png").string()).ok());
  EXPECT_FALSE(saved.at((dir / "plain.png").string()).ok());
  EXPECT_FALSE(saved.at((dir / "file" / "window.png").string()).ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "plain.png"));

  const Image window = read_png(dir / "window.png");
  ASSERT_EQ(window.width, 64u);
  EXPECT_EQ(window.pixel(32, 32).value()[0] > 150, true);
  EXPECT_EQ(window.pixel(0, 0).value()[3], 255);
  const Image icon = read_png(dir / "icon.png");
  ASSERT_EQ(icon.width, 24u);
  // The transparent clear has to survive the trip through the PNG file.
  EXPECT_EQ(icon.pixel(0, 0).value()[3], 0);
  EXPECT_EQ(icon.pixel(12, 12).value()[3], 255);
  EXPECT_GT(icon.pixel(12, 12).value()[1], 150);  // the green ball
  std::filesystem::remove_all(dir);
}

TEST(ScreenshotService, AFrameWithNothingToDrawIsStillCaptured) {
  App app;
  DefaultPlugins d = DefaultPlugins::headless();
  d.window.primary_window->resolution.physical_width = 32;
  d.window.primary_window->resolution.physical_height = 16;
  app.add_plugins(d);
  RenderPlugin rp;
  rp.options.validation = true;
  app.add_plugins(std::move(rp));
  app.insert_resource(ClearColor{{1.0f, 0.0f, 0.0f, 1.0f}});
  const auto dir = std::filesystem::temp_directory_path() / ("quarn_empty_shot_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  app.update();  // no camera, no interface: nothing drawn
  app.world().resource_mut<Screenshots>().window(dir / "empty.png");
  std::map<std::string, core::Status> saved;
  // Each call runs up to 50 frames and rereads the messages still held, as its counter starts
  // again at 0. The sleeps add up to 200 × 10 ms = 2 s at most before the test gives up.
  for (int i = 0; i < 200 && saved.empty(); ++i) {
    saved = run_until_saved(app, 1);  // frames with nothing drawn go fast: give the writer time
    ::usleep(10000);
  }
  ASSERT_EQ(saved.size(), 1u) << "the request is answered";
  EXPECT_TRUE(saved.begin()->second.ok());
  const Image shot = read_png(dir / "empty.png");
  ASSERT_EQ(shot.width, 32u);
  EXPECT_GT(shot.pixel(5, 5).value()[0], 200) << "the clear colour";
  EXPECT_EQ(app.world().resource<RenderContext>().renderer->validation_errors(), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarn::engine::render
