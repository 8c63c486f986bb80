/*
 * Renders small scenes and judges materials by the pixels that come back: blending, masking,
 * extensions, custom bindings, shader constants, shadows and extra lights. A test registers meshes
 * and materials with the renderer, puts their ids in a local Scene, and draws it. Tests that
 * compare brightness or visibility read 8-bit pixels through frame(), while those that expect
 * exact shader output call render() and then read_hdr(). Several tests edit the same Scene between
 * frames, so the order of their draws is part of what they check.
 */
#include "render_fixture.hpp"

namespace quarn::engine::render::testing {
namespace {

// Adds a shadow-receiving scene, an invisible caster and a brightness probe to the fixture, shared
// by the shadow and light tests.
class Materials : public RenderTest {
 protected:
  // A grey plane under a sun shining straight down (casting shadows), seen from above.
  Scene sunlit_plane() {
    Scene s;
    s.camera = look_at({0, 10, 3}, {0, 0, 0});
    DirectionalLight sun;
    sun.direction = glm::vec3(0, -1, 0);
    sun.shadows = true;
    sun.cascades = {1, 0.1f, 40.0f, 40.0f, 0.2f};
    s.directional_lights.push_back(sun);
    s.ambient.brightness = 100.0f;
    StandardMaterial grey;
    grey.base_color = {0.7f, 0.7f, 0.7f, 1};
    s.instances.push_back({mesh(make_plane(20.0f)), material(grey), glm::mat4(1.0f)});
    return s;
  }
  // A material whose fragments are all discarded: only its shadow shows.
  static CustomMaterial shadow_only() {
    CustomMaterial caster;
    caster.fragment_shader = "shaders/discard_all.wgsl";
    caster.double_sided = true;
    caster.bindings = {uniform_binding(0, glm::vec4(0.5f, 0, 0, 0))};
    return caster;
  }
  // A 4x4 quad held flat 2 units up; u runs along +X.
  static glm::mat4 flat_above() {
    // The rotation applies first and turns the quad's +Z face up to +Y, then the translation lifts
    // it. With the sun straight down, a 4x4 quad shades x and z from -2 to 2 on the plane, so a
    // probe at x = -1 is in shadow and one at x = 3.5 is not.
    return glm::translate(glm::mat4(1.0f), {0, 2, 0}) * glm::rotate(glm::mat4(1.0f), -1.5707963f, glm::vec3(1, 0, 0));
  }
  // Projects a world point into the 128x128 frame and weighs that pixel's 8-bit channels, giving 0
  // to 255. The point must lie in the camera's view, because the projection result is dereferenced
  // without a check.
  static float luminance(const Scene& s, const Pixels& p, glm::vec3 at) {
    auto px = *world_to_viewport(s.camera, {128, 128}, at);
    const std::uint8_t* c = p.at(std::uint32_t(px.x), std::uint32_t(px.y));
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  }
};

// The camera sits at z = 2 looking down -Z, so a quad with an identity transform faces it from 2
// units away, and a larger z is nearer.
Scene facing_quad_scene() {
  Scene s;
  s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 2));
  return s;
}

// Leaves lighting out of the result, so the expected colour follows from the base colour and
// texture alone.
StandardMaterial unlit(glm::vec4 color, AlphaMode mode = AlphaMode::Opaque) {
  StandardMaterial m;
  m.base_color = color;
  m.unlit = true;
  m.alpha_mode = mode;
  return m;
}

TEST_F(Materials, BlendedQuadsAreDrawnBackToFront) {
  Scene s = facing_quad_scene();
  MeshId quad = mesh(make_quad(4.0f));
  MaterialId red = material(unlit({1, 0, 0, 0.5f}, AlphaMode::Blend));
  MaterialId blue = material(unlit({0, 0, 1, 0.5f}, AlphaMode::Blend));
  // Listed nearest first: drawing in list order would put blue on top.
  s.instances.push_back({quad, red, glm::translate(glm::mat4(1.0f), {0, 0, 0.5f})});
  s.instances.push_back({quad, blue, glm::mat4(1.0f)});
  Pixels p = frame(s);
  const std::uint8_t* c = p.at(64, 64);
  // Red is 1.5 units away and blue 2. Blending blue first leaves weights of 0.5 red and 0.25 blue;
  // the reverse order would swap them.
  EXPECT_GT(c[0], c[2] + 30) << "red (near) must end on top";
  // Some blue must remain, or the near quad was drawn as if opaque.
  EXPECT_GT(c[2], 0);
}

// A blue blended quad over an opaque red one: its left texel (alpha 0.95) is
// above the material's opaque part, its right one (alpha 0.5) below. A small
// green opaque quad in front of the left half stays in front.
TEST_F(Materials, BlendedMaterialDrawsItsOpaquePartOverNothingAndBlendsTheRest) {
  // The alphas are 242/255 = 0.949 and 128/255 = 0.502, one on each side of the 0.9 threshold used
  // below.
  auto halves = Image::from_rgba8(2, 1, {255, 255, 255, 242, 255, 255, 255, 128});
  ASSERT_TRUE(halves.ok());
  // Linear filtering would mix the two texels into alphas between them and blur the line between
  // the opaque and blended halves.
  halves->sampler = SamplerDescriptor::nearest();
  auto tex = r().add_image(*halves);
  ASSERT_TRUE(tex.ok()) << tex.error().what();
  Scene s = facing_quad_scene();
  s.camera.clear_color = {0, 0, 0, 1};
  MeshId quad = mesh(make_quad(4.0f));
  s.instances.push_back({quad, material(unlit({1, 0, 0, 1})), glm::translate(glm::mat4(1.0f), {0, 0, -0.5f})});
  s.instances.push_back({mesh(make_quad(0.2f)), material(unlit({0, 1, 0, 1})),
                         glm::translate(glm::mat4(1.0f), {-0.4f, -0.4f, 0.5f})});
  // Keeps the green quad's colour from the first pass; a copy is needed because the pixels belong
  // to a frame that ends with its loop pass.
  std::array<std::uint8_t, 3> front_plain{};
  // The first pass, at 0, sets the baseline with no opaque part; the second puts only the left
  // texel above the threshold.
  for (const float above : {0.0f, 0.9f}) {
    StandardMaterial water = unlit({0, 0, 1, 1}, AlphaMode::Blend);
    water.base_color_texture = *tex;
    water.opaque_above = above;
    // Drops the blended quad of the previous pass and keeps the red and green ones; otherwise two
    // layers would be blended in the second pass.
    s.instances.resize(2);
    s.instances.push_back({quad, material(water), glm::mat4(1.0f)});
    Pixels p = frame(s);
    auto px = [&](glm::vec3 at) {
      auto v = *world_to_viewport(s.camera, {128, 128}, at);
      return p.at(std::uint32_t(v.x), std::uint32_t(v.y));
    };
    const std::uint8_t* left = px({-0.4f, 0.4f, 0});
    const std::uint8_t* right = px({0.4f, 0.4f, 0});
    const std::uint8_t* front = px({-0.4f, -0.4f, 0.5f});
    if (above == 0.0f) {
      EXPECT_GT(left[0], 4) << "without an opaque part the red shows through its twentieth";
      std::copy(front, front + 3, front_plain.begin());
    } else {
      EXPECT_EQ(left[0], 0) << "the opaque part covers the red";
      EXPECT_GT(left[2], 200);
      // The colour must match the first pass exactly: an opaque part that ignored depth would
      // paint over this quad.
      EXPECT_TRUE(std::equal(front, front + 3, front_plain.begin())) << "the nearer opaque quad stays in front";
    }
    // At alpha 0.502 about half of each colour remains, with or without the threshold, so red and
    // blue are both strong.
    EXPECT_GT(right[0], 100) << "below the opaque part it is blended, " << above;
    EXPECT_GT(right[2], 100);
    EXPECT_GT(front[1], 200) << above;
  }
}

TEST_F(Materials, AlphaMaskCutsOutTransparentTexels) {
  // Only alpha differs between the texels: 0 and 255 in the top row, 255 and 0 in the bottom one.
  auto checker = Image::from_rgba8(2, 2, {255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0});
  ASSERT_TRUE(checker.ok());
  checker->sampler = SamplerDescriptor::nearest();
  auto tex = r().add_image(*checker);
  ASSERT_TRUE(tex.ok()) << tex.error().what();
  StandardMaterial m = unlit({1, 1, 1, 1}, AlphaMode::Mask);
  m.base_color_texture = *tex;
  Scene s = facing_quad_scene();
  s.camera.clear_color = {0, 0, 0, 1};
  // The quad exactly fills the view: 2 units away, 45 degree field of view.
  float side = 2.0f * 2.0f * std::tan(0.5f * 0.7853982f);
  // The side is 4 * tan(22.5 degrees), about 1.66, so each texel covers a 64x64 quarter of the
  // frame and the probes at 32 and 96 fall in the middle of the quarters.
  s.instances.push_back({mesh(make_quad(side)), material(m), glm::mat4(1.0f)});
  Pixels p = frame(s);
  EXPECT_EQ(p.at(32, 32)[0], 0) << "top-left texel is cut out";
  EXPECT_EQ(p.at(96, 96)[0], 0) << "bottom-right texel is cut out";
  EXPECT_GT(p.at(96, 32)[0], 200);
  EXPECT_GT(p.at(32, 96)[0], 200);
}

TEST_F(Materials, ExtensionBindingAt100FeedsItsOwnFragmentShader) {
  MaterialExtension ext;
  ext.fragment_shader = "shaders/tint_ext.wgsl";
  ext.bindings.push_back(uniform_binding(100, glm::vec4(0, 1, 0, 1)));
  MaterialId id = material(unlit({1, 1, 1, 1}), ext);
  Scene s = facing_quad_scene();
  s.instances.push_back({mesh(make_quad(4.0f)), id, glm::mat4(1.0f)});
  // Renders again on each call, so a uniform changed in between shows up in the next reading.
  auto centre = [&] {
    EXPECT_TRUE(r().render(s).ok());
    auto hdr = r().read_hdr();
    EXPECT_TRUE(hdr.ok());
    const float* c = hdr->at(64, 64);
    return glm::vec3(c[0], c[1], c[2]);
  };
  EXPECT_NEAR(glm::distance(centre(), glm::vec3(0, 1, 0)), 0.0f, 0.01f);

  glm::vec4 red(1, 0, 0, 1);
  // The data must be as large as the uniform it replaces, here the 16 bytes of a vec4. The
  // material keeps its id, so the instance needs no change.
  ASSERT_TRUE(r().set_material_uniform(id, 100, std::as_bytes(std::span(&red, 1))).ok());
  EXPECT_NEAR(glm::distance(centre(), glm::vec3(1, 0, 0)), 0.0f, 0.01f);
}

TEST_F(Materials, ExtensionBelow100AndWrongUniformSizesAreRefused) {
  MaterialExtension ext;
  ext.bindings.push_back(uniform_binding(3, glm::vec4(1)));
  EXPECT_FALSE(r().add_material(unlit({1, 1, 1, 1}), ext).ok());
  MaterialId id = material(unlit({1, 1, 1, 1}));
  // One float is 4 bytes, which neither binding 0 nor binding 7 of this material may accept.
  float one = 1.0f;
  EXPECT_FALSE(r().set_material_uniform(id, 0, std::as_bytes(std::span(&one, 1))).ok());
  EXPECT_FALSE(r().set_material_uniform(id, 7, std::as_bytes(std::span(&one, 1))).ok());
}

TEST_F(Materials, CustomMaterialWithSparseBindings) {
  Image green = Image::solid({0, 255, 0, 255});
  green.format = TextureFormat::Rgba8Unorm;
  auto tex = r().add_image(green);
  ASSERT_TRUE(tex.ok());
  CustomMaterial m;
  m.fragment_shader = "shaders/sparse_custom.wgsl";
  // The gaps between 0, 5, 9 and 12 are the point: bindings must reach the shader by number, not
  // by place in the list. One image id supplies both the texture and the sampler.
  m.bindings = {uniform_binding(0, glm::vec4(0.25f, 0, 0, 1)), uniform_binding(5, glm::vec4(0, 0.5f, 0, 1)),
                texture_binding(9, *tex), sampler_binding(12, *tex)};
  auto id = r().add_material(m);
  ASSERT_TRUE(id.ok()) << id.error().what();
  Scene s = facing_quad_scene();
  s.instances.push_back({mesh(make_quad(4.0f)), *id, glm::mat4(1.0f)});
  auto st = r().render(s);
  ASSERT_TRUE(st.ok());
  auto hdr = r().read_hdr();
  ASSERT_TRUE(hdr.ok());
  const float* c = hdr->at(64, 64);
  // Red matches x of binding 0 and green matches y of binding 5, so swapped or shifted uniforms
  // would fail.
  EXPECT_NEAR(c[0], 0.25f, 0.01f);
  EXPECT_NEAR(c[1], 0.5f, 0.01f);
  EXPECT_NEAR(c[2], 0.0f, 0.01f);
}

TEST_F(Materials, UnknownShaderOrImageIsAnError) {
  CustomMaterial m;
  m.fragment_shader = "shaders/missing.wgsl";
  EXPECT_FALSE(r().add_material(m).ok());
  // Now a shader that another test loads successfully, so a missing file cannot be the reason for
  // the second refusal.
  m.fragment_shader = "shaders/sparse_custom.wgsl";
  m.bindings = {texture_binding(9, ImageId{9999})};
  EXPECT_FALSE(r().add_material(m).ok());
}

// A custom material with a shadow stage casts its cut-out; without one it casts
// its whole mesh.
TEST_F(Materials, CustomShadowStageCutsOutItsShadow) {
  Scene s = sunlit_plane();
  CustomMaterial caster = shadow_only();
  const glm::mat4 flat = flat_above();
  auto lum = [&](const Pixels& p, glm::vec3 at) { return luminance(s, p, at); };
  auto plain = r().add_material(caster);
  ASSERT_TRUE(plain.ok()) << plain.error().what();
  // The plain material is already registered, and the first frame below expects it to cast its
  // whole shadow despite this change to the description.
  caster.shadow_fragment_shader = "shaders/half_shadow.wgsl";
  auto cut = r().add_material(caster);
  ASSERT_TRUE(cut.ok()) << cut.error().what();
  const glm::vec3 left(-1, 0, 0), right(1, 0, 0), outside(3.5f, 0, 0);  // outside: in the view, out of the shadow

  s.instances.push_back({mesh(make_quad(4.0f)), *plain, flat});
  Pixels p = frame(s);
  // The unshaded plane is the yardstick for both frames, which spares the test absolute brightness
  // values.
  const float lit = lum(p, outside);
  EXPECT_LT(lum(p, left), 0.6f * lit);
  EXPECT_LT(lum(p, right), 0.6f * lit);

  // Only the material changes; mesh, transform and light stay, so any difference in the shadow
  // comes from the shadow shader.
  s.instances.back().material = *cut;
  p = frame(s);
  EXPECT_NEAR(lum(p, left), lit, 0.1f * lit) << "the cut-out half casts nothing";
  EXPECT_LT(lum(p, right), 0.6f * lit);

  // The shadow shader is looked up too when the material is added, not only the visible one.
  caster.shadow_fragment_shader = "shaders/missing.wgsl";
  EXPECT_FALSE(r().add_material(caster).ok());
}

// A material's shader constants choose what its pipeline compiles; new ones
// make it again, and bad ones are refused with the material left as it was.
TEST_F(Materials, ShaderConstantsChooseWhatThePipelineDraws) {
  CustomMaterial m;
  m.fragment_shader = "shaders/constant_colour.wgsl";
  auto id = r().add_material(m);
  ASSERT_TRUE(id.ok()) << id.error().what();
  Scene s = facing_quad_scene();
  s.instances.push_back({mesh(make_quad(4.0f)), *id, glm::mat4(1.0f)});
  auto centre = [&] {
    EXPECT_TRUE(r().render(s).ok());
    auto hdr = r().read_hdr();
    EXPECT_TRUE(hdr.ok());
    // A failed read gives -1, which no expected colour contains, so it cannot pass as a result.
    return hdr.ok() ? glm::vec2(hdr->at(64, 64)[0], hdr->at(64, 64)[1]) : glm::vec2(-1.0f);
  };
  EXPECT_EQ(centre(), glm::vec2(1, 0)) << "the shader's default";

  const std::vector<ShaderConstant> green{{100, 1}};
  ASSERT_TRUE(r().set_material_constants(*id, green).ok());
  EXPECT_EQ(centre(), glm::vec2(0, 1));
  // Two ways to be refused: an id below 100, and the same id given twice.
  const std::vector<std::vector<ShaderConstant>> refused{{{99, 0}}, {{100, 0}, {100, 0}}};
  for (const auto& bad : refused) EXPECT_FALSE(r().set_material_constants(*id, bad).ok()) << bad[0].id;
  EXPECT_FALSE(r().set_material_constants(MaterialId{9999}, green).ok());
  EXPECT_EQ(centre(), glm::vec2(0, 1)) << "a refused change keeps the last one";
  // A new list replaces the old one as a whole, so an empty one brings back the shader's default.
  ASSERT_TRUE(r().set_material_constants(*id, {}).ok());
  EXPECT_EQ(centre(), glm::vec2(1, 0));

  // The same constant given at creation must have the same effect as one set later.
  m.constants = green;
  auto made = r().add_material(m);
  ASSERT_TRUE(made.ok()) << made.error().what();
  s.instances.back().material = *made;
  EXPECT_EQ(centre(), glm::vec2(0, 1)) << "given when the material is made";
  m.constants = {{2, 1}};
  EXPECT_FALSE(r().add_material(m).ok()) << "ids below 100 are the engine's";
}

// Frames with and without the sun's shadow draw the same materials with their
// own pipelines (the shadow lookups compiled in or out), switching each frame.
TEST_F(Materials, SunShadowsComeAndGoFrameByFrame) {
  Scene s = sunlit_plane();
  auto hidden = r().add_material(shadow_only());
  ASSERT_TRUE(hidden.ok()) << hidden.error().what();
  s.instances.push_back({mesh(make_quad(4.0f)), *hidden, flat_above()});
  auto lum = [&](bool shadows, glm::vec3 at) {
    s.directional_lights[0].shadows = shadows;
    return luminance(s, frame(s), at);
  };
  const glm::vec3 under(-1, 0, 0), outside(3.5f, 0, 0);  // outside: in the view, out of the shadow
  // This first frame has no shadow and the loop starts with one, so each frame in the loop differs
  // from the one before it and both directions of the switch are drawn twice.
  const float lit = lum(false, outside);
  for (bool shadows : {true, false, true, false}) {
    const float l = lum(shadows, under);
    if (shadows) EXPECT_LT(l, 0.6f * lit);
    else EXPECT_NEAR(l, lit, 0.1f * lit);
  }
}

// A second directional light and a point light each add their light, in
// frames drawn with pipelines whose light loops are compiled in only for them.
TEST_F(Materials, FurtherLightsComeAndGoFrameByFrame) {
  Scene s = sunlit_plane();
  s.directional_lights[0].shadows = false;
  // Dim enough that one sun stays well below 255, so a second light can show as an increase
  // instead of being clipped.
  s.directional_lights[0].illuminance = 500.0f;
  // A copy to rebuild the light list from, as the probe below overwrites it on each call.
  const DirectionalLight sun = s.directional_lights[0];
  PointLight lamp;
  // The lamp is 1 unit above the near probe, within its range of 2, and about 5.1 units from the
  // far one.
  lamp.position = {2.5f, 1, 0};
  lamp.intensity = 2.0e5f;
  lamp.range = 2.0f;
  const glm::vec3 near_lamp(2.5f, 0, 0), far_side(-2.5f, 0, 0);
  // Resets the lights before each frame, so no call depends on the last: 0 is the sun alone, 1
  // adds a second sun, 2 adds the lamp.
  auto lum = [&](int extra, glm::vec3 at) {
    s.directional_lights = {sun};
    s.point_lights.clear();
    if (extra == 1) s.directional_lights.push_back(sun);
    if (extra == 2) s.point_lights.push_back(lamp);
    return luminance(s, frame(s), at);
  };
  const float one = lum(0, far_side);
  // The lower bound rules out a black frame, against which the relative checks below would mean
  // little.
  ASSERT_GT(one, 20.0f);
  ASSERT_LT(one, 150.0f) << "room to grow";
  // The second round repeats the switches when each combination has already been drawn once.
  for (int round = 0; round < 2; ++round) {
    EXPECT_GT(lum(1, far_side), one * 1.2f) << "two suns";
    EXPECT_NEAR(lum(0, far_side), one, 2.0f);
    EXPECT_GT(lum(2, near_lamp), lum(0, near_lamp) + 20.0f) << "the lamp";
    EXPECT_NEAR(lum(2, far_side), one, 4.0f) << "out of the lamp's range";
  }
}

// The view carries the world position the scene is drawn around and the time.
TEST_F(Materials, ViewCarriesTheWorldOriginAndTime) {
  CustomMaterial m;
  m.fragment_shader = "shaders/view_origin.wgsl";
  m.bindings = {uniform_binding(0, glm::vec4(0.0f))};
  auto id = r().add_material(m);
  ASSERT_TRUE(id.ok()) << id.error().what();
  Scene s = facing_quad_scene();
  s.origin = glm::dvec3(500.0, 250.0, 7.0);
  s.time = 0.75f;
  s.instances.push_back({mesh(make_quad(4.0f)), *id, glm::mat4(1.0f)});
  ASSERT_TRUE(r().render(s).ok());
  auto hdr = r().read_hdr();
  ASSERT_TRUE(hdr.ok());
  const float* c = hdr->at(64, 64);
  // The expected red and green are the origin's x and y divided by 1000, and blue is the time
  // unchanged; the origin's z is not checked.
  EXPECT_NEAR(c[0], 0.5f, 1e-3f);
  EXPECT_NEAR(c[1], 0.25f, 1e-3f);
  EXPECT_NEAR(c[2], 0.75f, 1e-3f);
}

}  // namespace
}  // namespace quarn::engine::render::testing
