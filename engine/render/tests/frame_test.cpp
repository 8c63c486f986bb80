#include "quarn/core/file_io.hpp"
#include "quarn/engine/render/vulkan_access.hpp"
#include "render_fixture.hpp"
#include "test_dir.hpp"

namespace quarn::engine::render::testing {
namespace {

using Frame = RenderTest;

StandardMaterial unlit(glm::vec4 color) {
  StandardMaterial m;
  m.base_color = color;
  m.unlit = true;
  return m;
}

TEST_F(Frame, HdrValuesAboveOneReachToneMappingUnclipped) {
  Scene s;
  s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3));
  MeshId quad = mesh(make_quad(1.0f));
  const float levels[3] = {0.5f, 2.0f, 8.0f};
  for (int i = 0; i < 3; ++i) {
    s.instances.push_back({quad, material(unlit({levels[i], levels[i], levels[i], 1})),
                           glm::translate(glm::mat4(1.0f), glm::vec3(float(i - 1) * 1.1f, 0, 0))});
  }
  Pixels p = frame(s);
  auto hdr = r().read_hdr();
  ASSERT_TRUE(hdr.ok());
  auto x_of = [&](int i) {
    return static_cast<std::uint32_t>(world_to_viewport(s.camera, {128, 128}, {float(i - 1) * 1.1f, 0, 0})->x);
  };
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(hdr->at(x_of(i), 64)[0], levels[i], 0.01f) << i;
  // Tone mapping keeps the order and does not clip 2 and 8 to the same white.
  EXPECT_LT(p.at(x_of(0), 64)[0], p.at(x_of(1), 64)[0]);
  EXPECT_LT(p.at(x_of(1), 64)[0], p.at(x_of(2), 64)[0]);
  EXPECT_LT(p.at(x_of(1), 64)[0], 250);
}

TEST_F(Frame, PassesRunBeforeBloomAndAfterToneMapping) {
  struct Rect {
    glm::vec4 rect;
    glm::vec4 value;
  } rect{{0.45f, 0.45f, 0.55f, 0.55f}, {50, 50, 50, 1}};
  PostPassDesc inject{"inject", "shaders/inject_bright.wgsl", PostStage::BeforeBloom,
                      {uniform_binding(2, rect)}};
  PostPassDesc green{"green", "shaders/set_green.wgsl", PostStage::AfterToneMapping,
                     {uniform_binding(2, glm::vec4(0.5f, 0, 0, 0))}};
  auto a = r().add_post_pass(inject);
  ASSERT_TRUE(a.ok()) << a.error().what();
  auto b = r().add_post_pass(green);
  ASSERT_TRUE(b.ok()) << b.error().what();

  Scene s;
  s.camera.bloom = BloomSettings{};
  s.camera.bloom->intensity = 0.3f;
  Pixels p = frame(s);
  // The injected square is bright, and bloom spread it beyond its edge.
  EXPECT_GT(p.at(64, 64)[0], 240);
  EXPECT_GT(p.at(64, 84)[0], 5) << "bloom saw the value written before it";
  EXPECT_GT(p.at(64, 84)[0], p.at(64, 124)[0]) << "the glow fades with distance";
  // Green was set after tone mapping: 0.5 linear is 188 in sRGB, untouched by the curve.
  EXPECT_NEAR(p.at(2, 2)[1], 188, 1);

  // A camera without HDR runs no custom pass.
  s.camera.hdr = false;
  p = frame(s);
  EXPECT_EQ(p.at(64, 64)[0], 0);
  EXPECT_EQ(p.at(2, 2)[1], 0);

  s.camera.hdr = true;
  r().set_post_pass_enabled(*a, false);
  r().set_post_pass_enabled(*b, false);
  p = frame(s);
  EXPECT_EQ(p.at(64, 64)[0], 0);
  EXPECT_EQ(p.at(2, 2)[1], 0);
}

TEST_F(Frame, BloomCompositeAndScaleShapeTheGlow) {
  Scene s;
  s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3));
  s.instances.push_back({mesh(make_quad(0.3f)), material(unlit({40, 40, 40, 1}))});
  BloomSettings b;
  b.intensity = 0.22f;
  b.low_frequency_boost = 0.4f;
  b.low_frequency_boost_curvature = 0.9f;
  b.high_pass_frequency = 0.85f;
  b.threshold = 1.8f;
  b.threshold_softness = 0.7f;
  auto glow = [&](BloomComposite composite, glm::vec2 scale, std::uint32_t x, std::uint32_t y) {
    b.composite = composite;
    b.scale = scale;
    s.camera.bloom = b;
    return luminance(frame(s), x, y);
  };
  // 20 pixels right of and below the square's centre, outside it.
  const float conserving = glow(BloomComposite::EnergyConserving, {1, 1}, 64, 84);
  const float additive = glow(BloomComposite::Additive, {1, 1}, 64, 84);
  EXPECT_GT(conserving, 3.0f);
  EXPECT_GT(additive, conserving + 2.0f) << "additive bloom takes nothing from the levels it adds to";
  const float wide = glow(BloomComposite::Additive, {2, 1}, 84, 64);
  const float tall = glow(BloomComposite::Additive, {2, 1}, 64, 84);
  EXPECT_GT(wide, tall + 2.0f) << "a scale of 2 x 1 stretches the glow sideways";
}

TEST_F(Frame, DebugLinesAreDrawnForOneFrame) {
  Scene s;
  s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 4));
  s.lines.push_back({{-10, 0, 0}, {10, 0, 0}, {0, 4, 0, 1}});
  Pixels p = frame(s);
  int best = 0;
  for (std::uint32_t y = 60; y < 68; ++y) best = std::max(best, int(p.at(64, y)[1]));
  EXPECT_GT(best, 150);
  EXPECT_EQ(p.at(64, 20)[1], 0);
  s.lines.clear();
  p = frame(s);
  best = 0;
  for (std::uint32_t y = 60; y < 68; ++y) best = std::max(best, int(p.at(64, y)[1]));
  EXPECT_EQ(best, 0);
}

// Opaque meshes, debug lines and blended meshes draw one after the other into
// the same image, each over what the one before left.
TEST_F(Frame, SceneDrawsKeepWhatTheDrawsBeforeThemLeft) {
  Scene s;
  s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 6));
  MeshId quad = mesh(make_quad(1.0f));
  s.instances.push_back({quad, material(unlit({1, 0, 0, 1})), glm::translate(glm::mat4(1.0f), {-1, 0, 0})});
  StandardMaterial glass = unlit({0, 0, 1, 0.5f});
  glass.alpha_mode = AlphaMode::Blend;
  s.instances.push_back({quad, material(glass), glm::translate(glm::mat4(1.0f), {1, 0, 1})});
  s.lines.push_back({{-10, 0, 0}, {10, 0, 0}, {0, 4, 0, 1}});
  Pixels p = frame(s);
  // The colour on the one-pixel line around world point `w`: the greenest pixel of its column.
  auto on_line = [&](glm::vec3 w) {
    const glm::vec2 v = world_to_viewport(s.camera, {128, 128}, w).value_or(glm::vec2(0));
    const auto x = std::min(127u, std::uint32_t(v.x));
    const std::uint8_t* best = p.at(x, 0);
    for (std::uint32_t y = 0; y < 128; ++y) {
      if (p.at(x, y)[1] > best[1]) best = p.at(x, y);
    }
    return glm::ivec3(best[0], best[1], best[2]);
  };
  const glm::vec2 red = world_to_viewport(s.camera, {128, 128}, {-1, 0.3f, 0}).value_or(glm::vec2(0));
  EXPECT_GT(p.at(std::uint32_t(red.x), std::uint32_t(red.y))[0], 200) << "the opaque quad";
  EXPECT_GT(on_line({-2, 0, 0}).g, 150);
  const glm::ivec3 under_glass = on_line({1, 0, 0});
  EXPECT_GT(under_glass.g, 60) << "the line shows through the glass";
  EXPECT_GT(under_glass.b, 60) << "the glass is drawn over the line";
  EXPECT_EQ(r().last_frame_stats().draw_calls, 3u);
}

TEST_F(Frame, PostPassWithAnUnknownShaderIsRefusedAndFramesGoOn) {
  PostPassDesc missing{"missing", "shaders/no_such_pass.wgsl", PostStage::AfterToneMapping,
                       {uniform_binding(2, glm::vec4(1.0f))}};
  Scene s;
  s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3));
  s.instances.push_back({mesh(make_quad(1.0f)), material(unlit({0.2f, 0.6f, 0.9f, 1})), glm::mat4(1.0f)});
  const Pixels before = frame(s);
  auto id = r().add_post_pass(missing);
  ASSERT_FALSE(id.ok());
  EXPECT_NE(id.error().what().find("no_such_pass"), std::string::npos) << id.error().what();
  EXPECT_EQ(frame(s).rgba, before.rgba);
}

TEST_F(Frame, ScreenshotIsWrittenAsPng) {
  Scene s;
  s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3));
  s.instances.push_back({mesh(make_quad(1.0f)), material(unlit({0.2f, 0.6f, 0.9f, 1})), glm::mat4(1.0f)});
  Pixels p = frame(s);
  core::TestDir dir;
  auto path = dir.path() / "shots" / "frame.png";
  ASSERT_TRUE(r().save_png(path).ok());
  auto bytes = core::read_file(path);
  ASSERT_TRUE(bytes.ok());
  auto decoded = decode_image(*bytes);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 128u);
  EXPECT_EQ(decoded->height, 128u);
  EXPECT_EQ(decoded->data, p.rgba);
}

TEST_F(Frame, CascadedShadowDarkensTheOccludedPoint) {
  Scene s;
  s.camera = look_at({0, 8, 8}, {1, 0, 0});
  DirectionalLight sun;
  sun.direction = glm::normalize(glm::vec3(1, -1, 0));
  sun.shadows = true;
  sun.cascades = {3, 0.1f, 5.0f, 60.0f, 0.2f};
  s.directional_lights.push_back(sun);
  s.ambient.brightness = 100.0f;
  StandardMaterial grey;
  grey.base_color = {0.7f, 0.7f, 0.7f, 1};
  MaterialId mat = material(grey);
  s.instances.push_back({mesh(make_plane(20.0f)), mat, glm::mat4(1.0f)});
  // A box floating at height 2: its shadow falls 2 units along +X.
  s.instances.push_back({mesh(make_box(glm::vec3(1.0f))), mat, glm::translate(glm::mat4(1.0f), {0, 2, 0})});
  auto shadowed_px = *world_to_viewport(s.camera, {128, 128}, {2, 0, 0});
  auto lit_px = *world_to_viewport(s.camera, {128, 128}, {-2, 0, 1.5f});
  Pixels p = frame(s);
  float shadowed = luminance(p, std::uint32_t(shadowed_px.x), std::uint32_t(shadowed_px.y));
  float lit = luminance(p, std::uint32_t(lit_px.x), std::uint32_t(lit_px.y));
  EXPECT_LT(shadowed, 0.6f * lit) << shadowed << " vs " << lit;
  EXPECT_GT(r().last_frame_stats().shadow_draw_calls, 0u);

  s.directional_lights[0].shadows = false;
  p = frame(s);
  EXPECT_NEAR(luminance(p, std::uint32_t(shadowed_px.x), std::uint32_t(shadowed_px.y)), lit, 3.0f);
}

TEST_F(Frame, PointLightShadowFallsUnderTheBox) {
  Scene s;
  s.camera = look_at({0, 8, 8}, {0, 0, 0});
  s.ambient.brightness = 20.0f;
  PointLight lamp;
  lamp.position = {0, 3, 0};
  lamp.intensity = 4.0e6f;
  lamp.shadows = true;
  s.point_lights.push_back(lamp);
  MaterialId grey = material(StandardMaterial{});
  s.instances.push_back({mesh(make_plane(20.0f)), grey, glm::mat4(1.0f)});
  s.instances.push_back({mesh(make_box(glm::vec3(1.0f))), grey, glm::translate(glm::mat4(1.0f), {0, 1.5f, 0})});
  auto px = [&](glm::vec3 w) {
    auto v = *world_to_viewport(s.camera, {128, 128}, w);
    return glm::uvec2(v);
  };
  glm::uvec2 under = px({0, 0, 0});
  glm::uvec2 aside = px({2.0f, 0, 0});
  Pixels lit = frame(s);
  s.point_lights[0].shadows = false;
  Pixels unshadowed = frame(s);
  EXPECT_LT(luminance(lit, under.x, under.y), 0.5f * luminance(unshadowed, under.x, under.y));
  EXPECT_NEAR(luminance(lit, aside.x, aside.y), luminance(unshadowed, aside.x, aside.y), 3.0f);
  EXPECT_GT(luminance(unshadowed, aside.x, aside.y), 40.0f);
}

TEST_F(Frame, CutOutTexelsCastNoShadow) {
  auto checker = Image::from_rgba8(2, 2, {255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0});
  ASSERT_TRUE(checker.ok());
  checker->sampler = SamplerDescriptor::nearest();
  auto tex = r().add_image(*checker);
  ASSERT_TRUE(tex.ok());
  StandardMaterial leaf;
  leaf.alpha_mode = AlphaMode::Mask;
  leaf.base_color_texture = *tex;
  leaf.double_sided = true;
  Scene s;
  s.camera = look_at({0, 8, 8}, {0, 0, 0});
  DirectionalLight sun;
  sun.direction = {0, -1, 0};
  sun.shadows = true;
  sun.cascades = {2, 0.1f, 10.0f, 40.0f, 0.2f};
  s.directional_lights.push_back(sun);
  s.ambient.brightness = 100.0f;
  MaterialId solid = material(StandardMaterial{});
  MeshId sheet = mesh(make_plane(2.0f));
  s.instances.push_back({mesh(make_plane(20.0f)), solid, glm::mat4(1.0f)});
  // The same sheet mesh, solid, elsewhere: its shadow draw must not take the cut-out one along.
  s.instances.push_back({sheet, solid, glm::translate(glm::mat4(1.0f), {-6, 2, -6})});
  // A 2x2 cut-out sheet at height 2: texels with alpha 0 cover x>0,z<0 and x<0,z>0.
  s.instances.push_back({sheet, material(leaf), glm::translate(glm::mat4(1.0f), {0, 2, 0})});
  Pixels p = frame(s);
  auto lum = [&](glm::vec3 w) {
    auto px = *world_to_viewport(s.camera, {128, 128}, w);
    return luminance(p, std::uint32_t(px.x), std::uint32_t(px.y));
  };
  float under_cut = lum({0.5f, 0, -0.5f});
  float under_solid = lum({0.5f, 0, 0.5f});
  float open = lum({3, 0, 0});
  EXPECT_NEAR(under_cut, open, 3.0f);
  EXPECT_LT(under_solid, 0.6f * open);
}

TEST_F(Frame, OverlaysDrawOverTheFinishedImageInOrder) {
  VulkanHandles h = vulkan_handles(r());
  ASSERT_NE(h.device, VK_NULL_HANDLE);
  EXPECT_EQ(h.output_format, VK_FORMAT_R8G8B8A8_SRGB);
  // Each overlay clears a square of its own colour; the second overlaps the first.
  auto square = [h](VkClearColorValue colour, std::int32_t at) {
    return [h, colour, at](const OverlayContext& o) {
      VkRenderingAttachmentInfoKHR a{};
      a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR;
      a.imageView = o.view;
      a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      VkRenderingInfoKHR ri{};
      ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO_KHR;
      ri.renderArea = {{0, 0}, o.extent};
      ri.layerCount = 1;
      ri.colorAttachmentCount = 1;
      ri.pColorAttachments = &a;
      h.cmd_begin_rendering(o.cmd, &ri);
      VkClearAttachment clear{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
      clear.clearValue.color = colour;
      VkClearRect rect{{{at, at}, {32, 32}}, 0, 1};
      vkCmdClearAttachments(o.cmd, 1, &clear, 1, &rect);
      h.cmd_end_rendering(o.cmd);
    };
  };
  set_overlay(r(), 2, square({{0, 0, 1, 1}}, 32));
  set_overlay(r(), 1, square({{1, 0, 0, 1}}, 16));
  Scene s;
  Pixels p = frame(s);
  EXPECT_EQ(p.at(20, 20)[0], 255);
  EXPECT_EQ(p.at(40, 40)[2], 255) << "the later overlay is on top";
  EXPECT_EQ(p.at(40, 40)[0], 0);
  EXPECT_EQ(p.at(100, 100)[0], 0);
  set_overlay(r(), 1, {});
  set_overlay(r(), 2, {});
  p = frame(s);
  EXPECT_EQ(p.at(40, 40)[2], 0);
}

TEST_F(Frame, AmbientOcclusionDarkensCornersOnly) {
  Scene s;
  s.camera = look_at({3, 3, 3}, {0, 0, 0});
  MaterialId white = material(unlit({1, 1, 1, 1}));
  s.instances.push_back({mesh(make_plane(20.0f)), white, glm::mat4(1.0f)});
  s.instances.push_back({mesh(make_box(glm::vec3(1.0f))), white, glm::translate(glm::mat4(1.0f), {0, 0.5f, 0})});
  auto hdr_at = [&](glm::vec3 w) {
    EXPECT_TRUE(r().render(s).ok());
    auto hdr = r().read_hdr();
    auto px = *world_to_viewport(s.camera, {128, 128}, w);
    return hdr->at(std::uint32_t(px.x), std::uint32_t(px.y))[0];
  };
  const glm::vec3 corner{0.6f, 0, 0.2f};
  const glm::vec3 open{2.0f, 0, 1.0f};  // inside the view, 1.5 from the box
  EXPECT_NEAR(hdr_at(corner), 1.0f, 0.01f);
  s.camera.ssao = SsaoSettings::for_level(3);
  EXPECT_LT(hdr_at(corner), 0.85f);
  EXPECT_GT(hdr_at(open), 0.97f);
}

// A bright quad turned so that its edges are stair-stepped without anti-aliasing.
struct EdgeFrame : Frame {
  Scene tilted_quad() {
    Scene s;
    s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3));
    s.instances.push_back({mesh(make_quad(1.5f)), material(unlit({8, 8, 8, 1})),
                           glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 0, 1))});
    return s;
  }
  // Pixels neither background nor quad: the softened edge.
  static int partial(const Pixels& p) {
    int n = 0;
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) n += p.rgba[i] > 20 && p.rgba[i] < 200;
    return n;
  }
};

TEST_F(EdgeFrame, TemporalAntiAliasingConvergesOnEdgesAndFollowsTheCamera) {
  Scene s = tilted_quad();
  int hard = partial(frame(s));
  s.camera.taa = TaaSettings{};
  Pixels p;
  for (int i = 0; i < 12; ++i) p = frame(s);
  EXPECT_GT(partial(p), hard + 50);
  EXPECT_GT(p.at(64, 64)[0], 200) << "the inside stays solid";

  // Sliding the camera sideways: the quad moves across the image without trails.
  for (int i = 0; i < 12; ++i) {
    s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0.05f * float(i + 1), 0, 3));
    p = frame(s);
  }
  auto centre = *world_to_viewport(s.camera, {128, 128}, {0, 0, 0});
  EXPECT_GT(p.at(std::uint32_t(centre.x), 64)[0], 200);
  // Pixel 100 of the middle row was inside the quad before the camera moved, and is 0.6 units outside now.
  EXPECT_LT(p.at(100, 64)[0], 20) << "no trail behind the moving edge";
}

TEST_F(EdgeFrame, FxaaSoftensAHardEdge) {
  Scene s = tilted_quad();
  int hard = partial(frame(s));
  s.camera.fxaa = FxaaSettings{};
  int soft = partial(frame(s));
  EXPECT_GT(soft, hard + 50) << hard << " -> " << soft;
}

TEST_F(Frame, DistanceFogVeilsFarSurfaces) {
  Scene s;
  s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3));
  s.camera.fog = {true, {0, 0, 1, 1}, 1.0f, 2.0f};
  StandardMaterial red = unlit({1, 0, 0, 1});
  MeshId quad = mesh(make_quad(0.3f));
  MaterialId mat = material(red);
  s.instances.push_back({quad, mat, glm::translate(glm::mat4(1.0f), {-0.2f, 0, 2.0f})});   // 1 away: clear
  s.instances.push_back({quad, mat, glm::translate(glm::mat4(1.0f), {0.5f, 0, -0.5f})});   // 3.5 away: fogged
  ASSERT_TRUE(r().render(s).ok());
  auto hdr = r().read_hdr();
  ASSERT_TRUE(hdr.ok());
  auto at = [&](glm::vec3 w) {
    auto px = world_to_viewport(s.camera, {128, 128}, w).value_or(glm::vec2(0));
    return hdr->at(std::min(127u, std::uint32_t(px.x)), std::min(127u, std::uint32_t(px.y)));
  };
  EXPECT_NEAR(at({-0.2f, 0, 2.0f})[0], 1.0f, 0.02f);
  EXPECT_NEAR(at({0.5f, 0, -0.5f})[2], 1.0f, 0.02f);
  EXPECT_NEAR(at({0.5f, 0, -0.5f})[0], 0.0f, 0.02f);
}

// What a pass needs only while it runs (shadow maps, the occlusion target, the
// anti-aliasing history, the bloom chain) is freed once the frames in flight
// are done after its setting went off, and made again, at the same size, when
// it comes back on; the picture drawn with it then is the one drawn before.
TEST_F(Frame, ImagesOfWhatIsOffAreFreedAndMadeAgainWhenItComesOn) {
  struct Case {
    const char* what;
    void (*on)(Scene&);
    VkDeviceSize bytes;  // at least, at the fixture's sizes (128 x 128, shadow maps 1024, the occlusion at half size)
    bool same_picture;   // anti-aliasing's jitter moves on from frame to frame
  };
  const Case cases[] = {
      {"sun shadows", [](Scene& s) { s.directional_lights[0].shadows = true; },
       VkDeviceSize(1024) * 1024 * 4 * kMaxCascades, true},
      {"point-light shadows", [](Scene& s) { s.point_lights[0].shadows = true; },
       VkDeviceSize(kPointShadowSize) * kPointShadowSize * 4 * 6 * kMaxPointShadows, true},
      {"ambient occlusion", [](Scene& s) { s.camera.ssao = SsaoSettings::for_level(2); }, 64 * 64, true},
      {"temporal anti-aliasing", [](Scene& s) { s.camera.taa = TaaSettings{}; }, 128 * 128 * 8, false},
      {"bloom",
       [](Scene& s) {
         s.camera.bloom = BloomSettings{};
         s.camera.bloom->intensity = 0.3f;
       },
       64 * 64 * 8, true},
  };
  // Shadow maps and the bloom chain leave one texel (a layer) for the descriptor sets to name.
  constexpr VkDeviceSize kStandIn = 64 * 1024;
  Scene off;
  off.camera = look_at({3, 4, 5}, {0, 0, 0});
  DirectionalLight sun;
  sun.direction = glm::normalize(glm::vec3(1, -1, 0));
  sun.cascades = {3, 0.1f, 5.0f, 60.0f, 0.2f};
  off.directional_lights.push_back(sun);
  PointLight lamp;
  lamp.position = {0, 3, 0};
  lamp.intensity = 4.0e6f;
  off.point_lights.push_back(lamp);
  MaterialId grey = material(StandardMaterial{});
  off.instances.push_back({mesh(make_plane(20.0f)), grey, glm::mat4(1.0f)});
  off.instances.push_back({mesh(make_box(glm::vec3(1.0f))), grey, glm::translate(glm::mat4(1.0f), {0, 1.5f, 0})});
  // Enough frames that what the frames before left to free is gone.
  auto settled = [&](const Scene& s) {
    for (std::uint32_t i = 0; i <= kFramesInFlight; ++i) EXPECT_TRUE(r().render(s).ok());
    return gpu_bytes_in_use(r());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene on = off;
    c.on(on);
    const VkDeviceSize without = settled(off);
    const VkDeviceSize with = settled(on);
    const Pixels first = frame(on);
    EXPECT_GE(with, without + c.bytes - kStandIn);
    EXPECT_EQ(settled(off), without) << "freed once it is off";
    EXPECT_EQ(settled(on), with) << "made again, the same, when it is on";
    if (c.same_picture) {
      EXPECT_EQ(frame(on).rgba, first.rgba);
    }
  }
}

// A camera without HDR, bloom or FXAA has nothing between tone mapping and the
// output: the output pass tone-maps as it copies, one full-screen pass instead
// of two, and the picture and the image read_hdr keeps are the same.
TEST_F(Frame, ACameraWithoutHdrIsToneMappedByTheOutputPass) {
  Scene s;
  s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3));
  s.camera.clear_color = {0.05f, 0.1f, 0.2f, 1.0f};
  MeshId quad = mesh(make_quad(0.7f));
  const float levels[3] = {0.3f, 1.5f, 6.0f};
  for (int i = 0; i < 3; ++i) {
    s.instances.push_back({quad, material(unlit({levels[i], 0.5f * levels[i], 0.25f, 1})),
                           glm::translate(glm::mat4(1.0f), glm::vec3(float(i - 1) * 0.8f, 0, 0))});
  }
  const Pixels hdr_camera = frame(s);
  const std::uint32_t hdr_passes = r().last_frame_stats().passes;
  const auto hdr_image = r().read_hdr();
  ASSERT_TRUE(hdr_image.ok());
  s.camera.hdr = false;
  const Pixels plain = frame(s);
  EXPECT_EQ(r().last_frame_stats().passes + 1, hdr_passes);
  const auto plain_image = r().read_hdr();
  ASSERT_TRUE(plain_image.ok());
  EXPECT_EQ(plain_image->rgba, hdr_image->rgba);
  ASSERT_EQ(plain.rgba.size(), hdr_camera.rgba.size());
  int most = 0;
  for (std::size_t i = 0; i < plain.rgba.size(); ++i) most = std::max(most, std::abs(plain.rgba[i] - hdr_camera.rgba[i]));
  EXPECT_LE(most, 1) << "the tone-mapped image went through a half-float target before";
  EXPECT_GT(plain.at(64, 64)[0], plain.at(30, 64)[0]) << "the levels keep their order";

  // With FXAA the tone-mapped image is filtered first: tone mapping runs as its own pass again.
  s.camera.fxaa = FxaaSettings{};
  frame(s);
  EXPECT_EQ(r().last_frame_stats().passes, hdr_passes + 1);
}

}  // namespace
}  // namespace quarn::engine::render::testing
