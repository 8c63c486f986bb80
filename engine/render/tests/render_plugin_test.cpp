/*
 * Drives the render plugin through a whole App: entities are spawned or changed, app.update() runs
 * a frame, and the outcome is read back as pixels, frame statistics, an extracted Scene or ray
 * hits. The RenderApp fixture gives each test its own app and renderer and fails the test if
 * validation errors were counted by its end. Transforms and visibility reach the renderer and the
 * picking code through a frame, so the tests update before they read pixels or cast rays. The last
 * test builds its own apps around a real window, once through a swapchain and once written
 * directly.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "quarn/engine/app.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/render/picking.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/window.hpp"
#include "render_fixture.hpp"

namespace quarn::engine::render {
namespace {

// A headless app with a 64x64 offscreen target, a camera at +Z 5 looking at the
// origin and a sun.
struct RenderApp : ::testing::Test {
  App app;
  MeshId sphere;
  MaterialId white;

  // The RenderContext is fetched only after the RenderPlugin was added, since the shared mesh and
  // material are made through it.
  RenderApp() {
    DefaultPlugins d = DefaultPlugins::headless();
    d.window.primary_window->resolution.physical_width = 64;
    d.window.primary_window->resolution.physical_height = 64;
    app.add_plugins(d);
    RenderPlugin rp;
    rp.options.validation = true;
    app.add_plugins(std::move(rp));
    auto& ctx = app.world().resource_mut<RenderContext>();
    sphere = *ctx.add_mesh(make_uv_sphere(0.5f, 16, 8));
    StandardMaterial m;
    // Unlit, so a drawn ball is bright with no light in the world and a test can tell it from the
    // black background by one pixel.
    m.unlit = true;
    white = *ctx.renderer->add_material(m);
    app.world().spawn(Camera3d{}, Transform::from_xyz(0, 0, 5).looking_at({0, 0, 0}, {0, 1, 0}));
  }
  // The body runs after the test and before the app member is destroyed, so the renderer is still
  // there and its count covers every frame the test drew.
  ~RenderApp() override {
    EXPECT_EQ(app.world().resource<RenderContext>().renderer->validation_errors(), 0u);
  }
  // Every ball shares one mesh of radius 0.5 and one material, so balls differ only in place and
  // visibility. A ball at z = 1 therefore has its front at z = 1.5.
  Entity ball(glm::dvec3 at, Visibility vis = Visibility::Inherited) {
    return app.world().spawn(Mesh3d{sphere}, MeshMaterial3d{white}, Transform::from_translation(at), Visibility(vis));
  }
  // A failed read is reported and gives an empty Pixels. In the 64x64 image the camera's axis
  // lands at (32, 32), where the tests look for a ball at the origin.
  Pixels pixels() {
    auto p = app.world().resource_mut<RenderContext>().renderer->read_pixels();
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : Pixels{};
  }
};

TEST_F(RenderApp, DrawsVisibleMeshEntitiesAndSkipsHiddenOnes) {
  Entity e = ball({0, 0, 0});
  app.update();
  EXPECT_GT(pixels().at(32, 32)[0], 200);
  EXPECT_EQ(app.world().resource<RenderStats>().frame.instances_drawn, 1u);

  // The entity stays and only its Visibility is replaced, so a black centre in the next frame
  // means that the mesh was skipped, not that it is gone.
  app.world().insert(e, Visibility::Hidden);
  app.update();
  EXPECT_EQ(pixels().at(32, 32)[0], 0);
}

TEST_F(RenderApp, MeshWorldBoundsFollowTheGlobalTransform) {
  // A corner of the ±0.5 box turned by 45° reaches (0.5 + 0.5) * 0.707 = 0.707 along x and y, and
  // the scale of 2 makes that 1.414. The bounds enclose the turned box, so they are wider than the
  // ball itself, whose radius is 1.
  const double r = std::sqrt(0.5);
  Transform t = Transform::from_xyz(1, 2, 3).with_scale(glm::vec3(2.0f));
  t.rotation = glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 0, 1));
  const Entity e = app.world().spawn(Mesh3d{sphere}, MeshMaterial3d{white}, t, Visibility::Inherited);
  auto& ctx = app.world().resource_mut<RenderContext>();
  // With render_only no CPU copy of the vertices is kept, so this entity has a mesh and a
  // transform and still gets no bounds.
  const MeshId flat = *ctx.add_mesh(make_box({1, 1, 1}), /*render_only=*/true);
  const Entity no_copy = app.world().spawn(Mesh3d{flat}, Transform{}, Visibility::Inherited);
  const Entity bare = app.world().spawn(Transform{});
  app.update();
  const auto box = mesh_world_bounds(app.world(), e);
  ASSERT_TRUE(box);
  // The sphere's box is ±0.5 (a little less at the poles' faces); turned 45° about Z and doubled.
  EXPECT_NEAR(box->max.x - 1.0, 2.0 * r * 2.0 * 0.5, 0.05);
  EXPECT_NEAR(box->min.y - 2.0, -2.0 * r * 2.0 * 0.5, 0.05);
  // Z is the axis of the turn, so only scale and position count here: 3 ± 0.5 * 2 gives 4 and 2.
  EXPECT_NEAR(box->max.z, 4.0, 0.05);
  EXPECT_NEAR(box->min.z, 2.0, 0.05);
  EXPECT_FALSE(mesh_world_bounds(app.world(), no_copy)) << "no CPU copy";
  EXPECT_FALSE(mesh_world_bounds(app.world(), bare)) << "no mesh";
}

TEST_F(RenderApp, DebugLinesLastOneFrame) {
  app.world().resource_mut<DebugLines>().line({-5, 0, 0}, {5, 0, 0}, {0, 1, 0, 1});
  app.update();
  Pixels p = pixels();
  int best = 0;
  // The line is thin and may fall on either side of the middle row, so the brightest green of rows
  // 29 to 34 in column 32 is taken.
  for (std::uint32_t y = 29; y < 35; ++y) best = std::max(best, int(p.at(32, y)[1]));
  EXPECT_GT(best, 100);
  // Nothing adds the line again, so this frame must come out without it: a caller that wants a
  // lasting line has to add it every frame.
  app.update();
  p = pixels();
  best = 0;
  for (std::uint32_t y = 29; y < 35; ++y) best = std::max(best, int(p.at(32, y)[1]));
  EXPECT_EQ(best, 0);
}

TEST_F(RenderApp, ExtractedSceneIsDrawnAroundTheCameraWithTheTime) {
  Entity e = ball({0, 0, 4});
  app.update();
  Scene scene;
  ASSERT_TRUE(extract_scene(app.world(), scene).has_value());
  // The origin is the camera's world position in doubles, and instance transforms are relative to
  // it: the ball at z = 4 seen from z = 5 ends up at 4 - 5 = -1.
  EXPECT_EQ(scene.origin, glm::dvec3(0, 0, 5));
  EXPECT_FLOAT_EQ(scene.time, app.world().resource<Time>().elapsed_secs());
  ASSERT_EQ(scene.instances.size(), 1u);
  EXPECT_EQ(glm::vec3(scene.instances[0].transform[3]), glm::vec3(0, 0, -1));
  app.world().despawn(e);
}

TEST_F(RenderApp, PickingReturnsTheNearestHitThatPassesTheFilter) {
  Entity near = ball({0, 0, 1});
  Entity far = ball({0, 0, -1});
  Entity hidden = ball({0, 0, 2}, Visibility::Hidden);
  app.update();
  // The middle of a 64x64 view gives a ray along the camera's axis, which passes through all three
  // balls. The hidden one at z = 2 is the nearest of them, so a pick that ignored visibility would
  // return it.
  auto ray = camera_ray(app.world(), {64, 64}, {32, 32});
  ASSERT_TRUE(ray);
  auto hit = cast_ray(app.world(), *ray);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, near) << "hidden meshes are not hit";
  // The distance is compared through the ray's own origin, so the check does not depend on where
  // along the axis the ray starts.
  EXPECT_NEAR(hit->distance, ray->origin.z - 1.5, 0.02);
  EXPECT_NEAR(hit->point.z, 1.5, 0.02);
  EXPECT_GT(hit->normal.z, 0.9);

  // The filter refuses the near ball as a candidate, so the search goes on to the one behind it.
  // That ball's front is at -1 + 0.5 = -0.5, hence the origin's z plus 0.5.
  auto filtered = cast_ray(app.world(), *ray, [&](Entity e) { return e != near; });
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->entity, far);
  EXPECT_NEAR(filtered->distance, ray->origin.z + 0.5, 0.02);

  // A ray that passes beside every ball hits nothing.
  EXPECT_FALSE(cast_ray(app.world(), RayD{{3, 0, 5}, {0, 0, -1}}));

  // One entity at a time, as callers with their own candidates test them: a
  // hit is reported only when nearer than the best one so far.
  const auto& ctx = app.world().resource<RenderContext>();
  const Mesh3d* mesh_of = app.world().get<Mesh3d>(far);
  const GlobalTransform* at_of = app.world().get<GlobalTransform>(far);
  ASSERT_TRUE(mesh_of && at_of);
  const Mesh3d mesh = *mesh_of;
  const GlobalTransform at = *at_of;
  // With no limit given, the far ball is hit although the near one stands before it: this call
  // looks at one entity and knows nothing of the others.
  auto alone = ray_hit_entity(ctx, *ray, far, mesh, at);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->entity, far);
  EXPECT_NEAR(alone->distance, filtered->distance, 1e-9);
  // The last argument is the best distance so far. The far ball's front lies 2 behind the near
  // one's (1.5 against -0.5), so it cannot beat that limit.
  EXPECT_FALSE(ray_hit_entity(ctx, *ray, far, mesh, at, hit->distance)) << "the nearer ball already won";
  EXPECT_FALSE(ray_hit_entity(ctx, *ray, far, Mesh3d{}, at)) << "a mesh without a CPU copy is never hit";
  (void)hidden;
}

// Only the meshes under the given roots are tested: a nearer mesh elsewhere,
// and a hidden subtree, are passed over.
TEST_F(RenderApp, PickingUnderRootsLooksAtTheirSubtreesOnly) {
  Entity other = ball({0, 0, 1});  // nearest, but under no root
  Entity root = app.world().spawn(Transform{}, Visibility::Inherited);
  Entity child = ball({0, 0, -1});
  Entity grandchild = ball({0, 0, -3});
  app.world().set_parent(child, root);
  app.world().set_parent(grandchild, child);
  Entity hidden_root = app.world().spawn(Transform{}, Visibility::Hidden);
  // This ball's own visibility is Inherited and only its parent is hidden. Its front at z = 0.5 is
  // nearer than the child's at -0.5, so it would win if the parent's state were not carried down.
  Entity hidden_child = ball({0, 0, 0});
  app.world().set_parent(hidden_child, hidden_root);
  app.update();
  const RayD ray{{0, 0, 5}, {0, 0, -1}};
  const Entity roots[] = {root, hidden_root};
  auto hit = cast_ray_under(app.world(), ray, roots);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, child);
  // From z = 5 to the child's front at z = -0.5 is 5.5. The ball under no root would have given
  // 3.5 and the hidden one 4.5.
  EXPECT_NEAR(hit->distance, 5.5, 0.02);
  // A root's own mesh is tested as well as those below it, while its parent, which lies in front
  // on the same ray, is not.
  const Entity deep[] = {grandchild};
  hit = cast_ray_under(app.world(), ray, deep);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, grandchild);
  // An empty list of roots means no candidates, not the whole world.
  EXPECT_FALSE(cast_ray_under(app.world(), ray, std::span<const Entity>{}));
  (void)other;
}

TEST_F(RenderApp, ImageAssetsFollowTheirChanges) {
  auto& assets = app.world().resource_mut<Assets<Image>>();
  // A reserved handle has an id but no image behind it yet, so asking for its texture must give an
  // error and not a made-up texture.
  Handle<Image> pending = assets.reserve_handle();
  auto& ctx = app.world().resource_mut<RenderContext>();
  EXPECT_FALSE(ctx.image(assets, pending).ok()) << "not loaded yet";

  Handle<Image> handle = assets.add(Image::solid({255, 0, 0, 255}));
  auto tex = ctx.image(assets, handle);
  ASSERT_TRUE(tex.ok()) << tex.error().what();
  EXPECT_EQ(*ctx.image(assets, handle), *tex) << "uploaded once";
  StandardMaterial m;
  m.unlit = true;
  m.base_color_texture = *tex;
  MaterialId textured = *ctx.renderer->add_material(m);
  app.world().spawn(Mesh3d{sphere}, MeshMaterial3d{textured}, Transform::from_xyz(0, 0, 0));
  app.update();
  EXPECT_GT(pixels().at(32, 32)[0], 200);

  // The image is replaced under the same id and the material is left alone, so green can only
  // appear if the texture it already names gets the new pixels.
  app.world().resource_mut<Assets<Image>>().insert(handle.id(), Image::solid({0, 255, 0, 255}));
  app.update();
  app.update();
  Pixels p = pixels();
  EXPECT_LT(p.at(32, 32)[0], 128) << "red is gone (tone mapping leaks a little of green into it)";
  EXPECT_GT(p.at(32, 32)[1], 200);
}

TEST_F(RenderApp, DroppedImageAssetsAreFreedAfterTheFramesInFlight) {
  constexpr VkDeviceSize kImageBytes = 256 * 256 * 4;
  auto& assets = app.world().resource_mut<Assets<Image>>();
  Handle<Image> handle = assets.add(testing::solid_image(256, 256, {255, 0, 0, 255}));
  // The index is kept as a plain number, since a second handle would keep the asset alive.
  const AssetIndex index = handle.id().index;
  auto& ctx = app.world().resource_mut<RenderContext>();
  auto tex = ctx.image(assets, handle);
  ASSERT_TRUE(tex.ok()) << tex.error().what();
  StandardMaterial m;
  m.unlit = true;
  m.base_color_texture = *tex;
  app.world().spawn(Mesh3d{sphere}, MeshMaterial3d{*ctx.renderer->add_material(m)}, Transform::from_xyz(0, 0, 0));
  // Whatever the renderer makes on first use of a frame slot must exist before the memory is
  // measured, or its growth could hide the drop looked for below.
  for (std::uint32_t i = 0; i < kFramesInFlight; ++i) app.update();  // every frame slot has its buffers
  EXPECT_LT(pixels().at(32, 32)[1], 50) << "red";
  const VkDeviceSize held = testing::gpu_bytes_in_use(*ctx.renderer);

  handle = {};  // the last handle: the asset is dropped at the end of a frame
  // A few frames more than those in flight, because the asset is dropped at the end of one frame
  // and its GPU image can only then begin to wait for the pending ones.
  for (std::uint32_t i = 0; i < kFramesInFlight + 3; ++i) app.update();
  const auto& after = app.world().resource<RenderContext>();
  EXPECT_FALSE(after.asset_images.contains(index));
  // At least the 256 * 256 * 4 = 262,144 bytes of pixels must come back. More is accepted, as an
  // allocation may be larger than its pixels.
  EXPECT_LE(testing::gpu_bytes_in_use(*after.renderer), held - kImageBytes);
  // Green tells the two states apart: it is low in the red texture and high in the white fallback,
  // while red is high in both.
  EXPECT_GT(pixels().at(32, 32)[1], 200) << "the material falls back to white";
}

// The last copy of a SharedIndices lets go of the list before the next frame;
// the mesh drawn with it keeps it until the mesh goes too.
TEST_F(RenderApp, SharedIndicesLiveWhileHeldOrDrawnWith) {
  auto& ctx = app.world().resource_mut<RenderContext>();
  MeshData bare = make_uv_sphere(0.5f, 16, 8);
  const std::vector<std::uint32_t> indices = std::move(bare.indices);
  // Cleared so that the list is surely empty after the move: a mesh that draws with a shared list
  // may not bring indices of its own.
  bare.indices.clear();
  const std::size_t lists = ctx.renderer->resource_counts().shared_indices;
  auto shared = ctx.add_shared_indices(indices);
  ASSERT_TRUE(shared.ok()) << shared.error().what();
  auto id = ctx.add_mesh(bare, *shared);
  ASSERT_TRUE(id.ok()) << id.error().what();
  EXPECT_EQ(ctx.cpu_mesh(*id), nullptr) << "render only";
  app.world().spawn(Mesh3d{*id}, MeshMaterial3d{white}, Transform::from_xyz(0, 0, 0));
  SharedIndices copy = *shared;
  // Assigning an error destroys the SharedIndices held in the result, which leaves `copy` as the
  // only one.
  shared = core::Error("dropped");
  app.update();
  EXPECT_EQ(ctx.renderer->resource_counts().shared_indices, lists + 1);
  copy = {};
  app.update();
  EXPECT_GT(pixels().at(32, 32)[0], 200) << "the mesh still draws with the list";
  EXPECT_EQ(ctx.renderer->resource_counts().shared_indices, lists + 1) << "held by the mesh";
  // Removing the mesh ends the last hold on the list, and the count falls at once, without a frame
  // in between.
  ctx.remove_mesh(*id);
  EXPECT_EQ(ctx.renderer->resource_counts().shared_indices, lists);
  // The entity still names the removed mesh here. The frame must cope with that, and the fixture's
  // destructor checks that it raised no validation error.
  app.update();
}

TEST_F(RenderApp, PickingThroughOneCameraLeavesOutUnpickableMeshes) {
  Entity ground = ball({0, 0, 1});
  app.world().insert(ground, NotPickable{});
  Entity behind = ball({0, 0, -1});
  // A second camera, looking down from above: its own ray, not the first camera's.
  const Entity top = app.world().spawn(Camera3d{}, Transform::from_xyz(0, 5, -1).looking_at({0, 0, -1}, {0, 0, -1}));
  app.update();
  // The entity spawned here has no camera. This form of camera_ray must then give nothing and not
  // fall back on some other camera.
  auto front = camera_ray(app.world(), app.world().spawn(), {64, 64}, {32, 32});
  EXPECT_FALSE(front) << "no camera on that entity";
  auto ray = camera_ray(app.world(), top, {64, 64}, {32, 32});
  ASSERT_TRUE(ray);
  // Straight down is the second camera's direction. A ray of the first camera, which looks along
  // -Z, would have a y near 0.
  EXPECT_NEAR(ray->direction.y, -1.0, 1e-6);
  auto hit = cast_ray(app.world(), *ray);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, behind);
  // Along the first camera's axis the unpickable ball neither answers nor hides the other.
  hit = cast_ray(app.world(), *camera_ray(app.world(), {64, 64}, {32, 32}));
  // The ball at z = 1 is nearer on this axis but carries NotPickable, so the answer is the one at
  // z = -1.
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, behind);

  const auto box = mesh_bounds(app.world(), behind);
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->max.x, 0.5f, 1e-5f);
  EXPECT_FALSE(mesh_bounds(app.world(), top)) << "no mesh";
}

TEST_F(RenderApp, LightsShineOnlyForTheCamerasOfTheirLayers) {
  DirectionalLight3d sun;
  sun.light.illuminance = 10000.0f;
  DirectionalLight3d studio;
  studio.light.illuminance = 8000.0f;
  // The sun has no RenderLayers and counts as layer 0, like the fixture's camera. The other two
  // lights are on layer 20 only, and the differing illuminances show which directional light was
  // kept.
  app.world().spawn(sun, Transform{});
  app.world().spawn(studio, RenderLayers::layer(20), Transform{});
  app.world().spawn(PointLight3d{}, RenderLayers::layer(20), Transform::from_xyz(0, 1, 0));
  app.update();
  Scene scene;
  ASSERT_TRUE(extract_scene(app.world(), scene));
  ASSERT_EQ(scene.directional_lights.size(), 1u) << "the layer-0 camera sees only the layer-0 light";
  EXPECT_FLOAT_EQ(scene.directional_lights[0].illuminance, 10000.0f);
  EXPECT_TRUE(scene.point_lights.empty());
}

TEST_F(RenderApp, AClearForADisplayColourShowsAsThatColour) {
  // This is the sRGB decoding curve, straight near black and a power above: 0.5 becomes about
  // 0.214. The clear colour is handed over in linear light and must show as the sRGB value it came
  // from, here 0.5 * 255, rounded to 128.
  auto to_linear = [](float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
  const std::pair<glm::vec3, std::array<int, 3>> cases[] = {
      {{0.0f, 0.0f, 0.0f}, {0, 0, 0}}, {{0.1f, 0.11f, 0.13f}, {26, 28, 33}}, {{0.5f, 0.25f, 0.75f}, {128, 64, 191}}};
  for (const auto& [srgb, want] : cases) {
    for (auto cam : app.world().query<Mut<Camera3d>>()) {
      cam->camera.clear_color = clear_for_display({to_linear(srgb.r), to_linear(srgb.g), to_linear(srgb.b), 1.0f});
    }
    app.update();
    app.update();
    const Pixels p = pixels();
    // No ball is spawned in this test, so the corner pixel shows the clear colour alone. Two steps
    // of 255 are allowed for rounding.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(p.at(2, 2)[c]), want[c], 2) << srgb.r << " channel " << c;
  }
}

TEST_F(RenderApp, TemporalHistoryResetLastsOneFrameSoAStillSceneConverges) {
  ball({0, 0, 0});
  auto reset = [&] {
    // The `true` asks for the history to be thrown away in the next frame.
    for (auto cam : app.world().query<Mut<Camera3d>>()) cam->camera.taa = TaaSettings{0.1f, true};
  };
  auto difference = [](const Pixels& a, const Pixels& b) {
    long sum = 0;
    // Adds up the differences of all bytes, stopping at the shorter image so that unequal sizes
    // cannot read past an end.
    for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    return sum;
  };
  // Two frames each drawn with a reset: two jittered frames as they are.
  reset();
  app.update();
  const Pixels first = pixels();
  // The frame has to take the request back itself. If it stayed set, every later frame would start
  // without history and the picture would never settle.
  for (const Camera3d& cam : app.world().query<Camera3d>()) EXPECT_FALSE(cam.camera.taa->reset_history);
  reset();
  app.update();
  const Pixels second = pixels();
  Pixels late, last;
  for (int i = 0; i < 16; ++i) {
    app.update();
    // `last` moves into `late` before it is read anew, so after the loop the two hold the 15th and
    // 16th frames, one update apart.
    late = std::move(last);
    last = pixels();
  }
  // Both differences are between neighbouring frames, so they compare directly: with a raw
  // difference of 600, the settled one must be below 200.
  const long raw = difference(first, second), settled = difference(late, last);
  EXPECT_GT(raw, 500) << "the jitter moves the ball's edge";
  EXPECT_LT(settled * 3, raw) << "late frames blend into their history";
}

TEST_F(RenderApp, PickingFollowsScaleAndRotation) {
  Entity e = app.world().spawn(Mesh3d{sphere}, MeshMaterial3d{white},
                               Transform::from_xyz(0, 0, 0).with_scale(glm::vec3(4.0f)));
  app.update();
  auto hit = cast_ray(app.world(), RayD{{0, 0, 10}, {0, 0, -1}});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, e);
  // Radius 0.5 scaled by 4 is 2, so a ray from z = 10 meets the ball at z = 2 after 8. An unscaled
  // ball would give 9.5.
  EXPECT_NEAR(hit->distance, 8.0, 0.05);
}

// The colour at (x, y) of what the window shows in its own pixels.
glm::ivec3 window_pixel(App& app, int x, int y) {
  for (const RawWindow& raw : app.world().query<RawWindow, With<PrimaryWindow>>()) {
    // The surface belongs to the window, so it is not freed here. It is fetched on each call
    // because SDL makes the old one invalid when the window is resized.
    SDL_Surface* s = SDL_GetWindowSurface(raw.sdl);
    // No colour has a channel of -1, so a missing surface or a point outside it fails both kinds
    // of check made with the result.
    if (!s || x >= s->w || y >= s->h) return glm::ivec3(-1);
    Uint32 value = 0;
    // Rows are `pitch` bytes apart, which may be more than width times pixel size. Copying just
    // the pixel's bytes into a zeroed value suits formats of up to four bytes and needs no
    // alignment.
    std::memcpy(&value, static_cast<const std::uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
                s->format->BytesPerPixel);
    Uint8 r = 0, g = 0, b = 0;
    // SDL sorts the channels out by the surface's format, so the result is red, green, blue
    // whatever their order in memory.
    SDL_GetRGB(value, s->format, &r, &g, &b);
    return {r, g, b};
  }
  return glm::ivec3(-1);
}

// The window path, through a swapchain and, on this CPU device, written
// directly into the window: needs a display (ctest runs it under xvfb-run).
TEST(WindowPath, DrawsFramesIntoTheWindowWithoutValidationErrors) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "written directly" : "through a swapchain");
    App app;
    DefaultPlugins d;
    d.window.primary_window->resolution.physical_width = 320;
    d.window.primary_window->resolution.physical_height = 240;
    app.add_plugins(d);
    RenderPlugin rp;
    rp.options.validation = true;
    rp.options.direct_present = direct;
    app.add_plugins(std::move(rp));
    auto& ctx = app.world().resource_mut<RenderContext>();
    // The kind of device is known only once the plugin has made the renderer, so the direct round
    // is given up here and not before the app is built.
    if (direct && ctx.renderer->adapter().device_type != DeviceType::Cpu) continue;  // a GPU: swapchain only
    // The option is only a request; this makes sure that the round tests the path it is named
    // after.
    ASSERT_EQ(ctx.renderer->presents_directly(), direct);
    auto mesh = ctx.add_mesh(make_uv_sphere(0.5f, 16, 8));
    ASSERT_TRUE(mesh.ok());
    StandardMaterial m;
    m.base_color = {0.9f, 0.3f, 0.2f, 1};
    auto mat = ctx.renderer->add_material(m);
    ASSERT_TRUE(mat.ok());
    app.world().spawn(Camera3d{}, Transform::from_xyz(0, 0, 4).looking_at({0, 0, 0}, {0, 1, 0}));
    app.world().spawn(DirectionalLight3d{}, Transform::from_xyz(0, 0, 0).looking_at({-1, -1, -1}, {0, 1, 0}));
    app.world().spawn(Mesh3d{*mesh}, MeshMaterial3d{*mat}, Transform::from_xyz(0, 0, 0));
    for (int i = 0; i < 10; ++i) app.update();
    const auto& r = *app.world().resource<RenderContext>().renderer;
    EXPECT_EQ(r.validation_errors(), 0u);
    EXPECT_EQ(app.world().resource<RenderStats>().frame.instances_drawn, 1u);
    EXPECT_EQ(r.width(), 320u);
    if (direct) {
      // A finished frame reached the window, red first whatever the window's pixel format.
      const glm::ivec3 centre = window_pixel(app, 160, 120);
      // The ball's base colour has far more red (0.9) than blue (0.2). With the two channels
      // swapped the difference would be negative and the check would fail.
      EXPECT_GT(centre.r, centre.b + 40) << "the red ball in the window";
      EXPECT_EQ(window_pixel(app, 2, 2), glm::ivec3(0)) << "the background in the window";
    }

    // A resized window gets frames of its new size (a new swapchain, or new
    // targets), and they keep reaching it.
    for (auto [e, win] : app.world().query<Entity, Mut<Window>, With<PrimaryWindow>>()) {
      // Only the Window component is changed; the updates that follow must carry the new size to
      // the window and to the renderer.
      win->resolution.physical_width = 400;
      win->resolution.physical_height = 300;
    }
    for (int i = 0; i < 10; ++i) app.update();
    EXPECT_EQ(r.width(), 400u);
    EXPECT_EQ(r.height(), 300u);
    EXPECT_EQ(r.validation_errors(), 0u);
    EXPECT_EQ(app.world().resource<RenderStats>().frame.instances_drawn, 1u);
    if (direct) {
      const glm::ivec3 centre = window_pixel(app, 200, 150);
      EXPECT_GT(centre.r, centre.b + 40) << "the ball in the middle of the resized window";
      // (398, 298) lies outside the old 320x240 picture. If the surface had not grown,
      // window_pixel would return -1 and not black.
      EXPECT_EQ(window_pixel(app, 398, 298), glm::ivec3(0)) << "the new corner drawn";
    }

    // A window frame read back: asked for, then copied by the next frame before it is shown.
    auto& renderer = *app.world().resource_mut<RenderContext>().renderer;
    // Offscreen frames can be read after any update, but with a window the order is
    // request_capture, one update, then read_pixels.
    EXPECT_FALSE(renderer.read_pixels().ok()) << "nothing copied yet";
    renderer.request_capture();
    app.update();
    auto px = renderer.read_pixels();
    ASSERT_TRUE(px.ok()) << px.error().what();
    EXPECT_EQ(px->width, 400u);
    EXPECT_EQ(px->height, 300u);
    // The pointer leads into the bytes owned by `px`: red is at 0 and blue at 2.
    const std::uint8_t* centre = px->at(200, 150);
    EXPECT_GT(centre[0], centre[2] + 40) << "the red ball, red first";
    EXPECT_EQ(px->at(2, 2)[0], 0) << "the background";
    EXPECT_EQ(r.validation_errors(), 0u);
    // The app ends with a frame just submitted and in flight: the renderer
    // waits for it before anything it uses goes.
    app.update();
  }
}

}  // namespace
}  // namespace quarn::engine::render
