// Crop fields: placement, atlases, growth from the environment, wind in the
// field's frame, and which crop a part grows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "world/scatter/crop_atlas.hpp"
#include "world/scatter/crop_material.hpp"
#include "world/scatter/crop_mesh.hpp"
#include "world/scatter/scatter_plugin.hpp"
#include "world/scatter/scatter_previews.hpp"
#include "world/scatter/scatter_sowing.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/query.hpp"

namespace quarn::plugins::scatter {
namespace {

// Jitter 0 puts plants exactly on their row's centre line, and the default row_pitch of 0 scatters
// them freely.
core::ScatterRect rect(float hx, float hz, float density, float row_pitch = 0.0f) {
  core::ScatterRect r;
  r.prop = "wheat";
  r.half_extents = {hx, hz};
  r.density = density;
  r.height = 0.5f;
  r.jitter = 0.0f;
  r.row_pitch = row_pitch;
  return r;
}

const GroundAt kFlat = [](float, float) { return 0.0f; };

TEST(CropMesh, AttemptsRowsAndRefusals) {
  EXPECT_EQ(crop_attempts(10.0f, 1.0f, 1.0f), 40u);
  // 1e9 * 4 * 100 * 100 is 4e13 attempts, far past the cap.
  EXPECT_EQ(crop_attempts(1e9f, 100.0f, 100.0f), 4000u);
  EXPECT_EQ(crop_attempts(0.0f, 1.0f, 1.0f), 0u);
  EXPECT_EQ(crop_attempts(-3.0f, 1.0f, 1.0f), 0u);
  EXPECT_EQ(crop_attempts(NAN, 1.0f, 1.0f), 0u);
  EXPECT_EQ(crop_attempts(10.0f, 0.0f, 1.0f), 0u) << "a zero scale axis: an empty rectangle";
  // The limit itself counts as no rows: the comparison with 0.001f is strict.
  EXPECT_EQ(crop_rows(0.001f, 1.0f), 0u);
  // 2 / 5 = 0.4 rounds down to 0 rows, which is raised to 1.
  EXPECT_EQ(crop_rows(5.0f, 1.0f), 1u);
  EXPECT_EQ(crop_rows(0.5f, 1.0f), 4u);
  EXPECT_GT(crop_rows(0.0011f, 3e38f), 0u) << "saturates instead of overflowing";

  auto m = build_crop_mesh(rect(1, 1, 10), 7, kFlat, 0.75f);
  ASSERT_TRUE(m);
  // An upper bound only, since attempts close to the edge are dropped: 40 attempts with 8 vertices
  // each.
  EXPECT_LE(m->vertices.size(), 40u * 8);
  // Each plant adds 8 vertices and 12 indices; cross-multiplying checks the ratio without knowing
  // how many plants were kept.
  EXPECT_EQ(m->indices.size() * 8, m->vertices.size() * 12);
  for (const auto& v : m->vertices) {
    // Subtracting the tangent undoes the card corner's offset and leaves the plant's axis, which
    // keeps 0.05 from the edge at 1.
    ASSERT_LE(std::abs(v.position.x - v.tangent.x), 0.95f + 1e-4f);
    ASSERT_EQ(v.normal, glm::vec3(0, 1, 0));
  }
  EXPECT_FALSE(build_crop_mesh(rect(1, 0, 10), 7, kFlat, 0.75f));
  EXPECT_FALSE(build_crop_mesh(rect(1, 1, 0), 7, kFlat, 0.75f));
  auto big = build_crop_mesh(rect(100, 100, 1000), 7, kFlat, 0.75f);
  ASSERT_TRUE(big);
  EXPECT_LE(big->vertices.size(), 32'000u);
  // With half extents of 100 the 0.05 margin rejects about one attempt in a thousand, so nearly
  // all 4000 plants remain; 31,000 vertices are 3875 plants.
  EXPECT_GT(big->vertices.size(), 31'000u);
}

TEST(CropMesh, OneRowWhenThePitchExceedsTheDepthAndTheSameSeedGivesTheSameBytes) {
  // hz 1, pitch 3: one row at 1.5 - 1 = 0.5 (no jitter).
  auto m = build_crop_mesh(rect(2, 1, 20, 3.0f), 11, kFlat, 0.75f);
  ASSERT_TRUE(m);
  for (const auto& v : m->vertices) ASSERT_NEAR(v.position.z - v.tangent.z, 0.5f, 1e-5f);
  // Pitch 5: the row lies at 1.5, beyond the rectangle: nothing.
  EXPECT_FALSE(build_crop_mesh(rect(2, 1, 20, 5.0f), 11, kFlat, 0.75f));
  auto a = build_crop_mesh(rect(3, 2, 8), 99, kFlat, 0.7f);
  auto b = build_crop_mesh(rect(3, 2, 8), 99, kFlat, 0.7f);
  auto c = build_crop_mesh(rect(3, 2, 8), 100, kFlat, 0.7f);
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(a->vertices.size(), b->vertices.size());
  // Compared as raw bytes, so even a difference in the last bit of a float fails.
  EXPECT_EQ(std::memcmp(a->vertices.data(), b->vertices.data(), a->vertices.size() * sizeof(a->vertices[0])), 0);
  EXPECT_NE(a->vertices[0].position, c->vertices[0].position);
  // Plants stand on the ground function.
  auto hill = build_crop_mesh(rect(1, 1, 10), 7, [](float x, float) { return 2.0f + x; }, 0.75f);
  ASSERT_TRUE(hill);
  const auto& v = hill->vertices[0];
  // Vertex 0 is a bottom corner, but its height comes from the ground under the plant's axis,
  // hence the x without the offset.
  EXPECT_NEAR(v.position.y, 2.0f + (v.position.x - v.tangent.x), 1e-4f);
}

TEST(CropAtlas, StagesAndHeads) {
  const engine::Image wheat = generate_crop_atlas(crop_kind("wheat"));
  EXPECT_EQ(wheat.width, 96u);
  EXPECT_EQ(wheat.height, 480u);
  // The ear widens the blade near its tip: more covered pixels in the top part of the last cell.
  auto covered = [&](const engine::Image& img, std::uint32_t stage, std::uint32_t r0, std::uint32_t r1) {
    std::size_t n = 0;
    for (std::uint32_t r = r0; r < r1; ++r) {
      // Four bytes per pixel with alpha last; cells are stacked, so stage * 160 skips to the
      // cell's first row.
      for (std::uint32_t c = 0; c < 96; ++c) n += img.data[((stage * 160 + r) * 96 + c) * 4 + 3] > 0;
    }
    return n;
  };
  EXPECT_GT(covered(wheat, 2, 0, 160), covered(wheat, 1, 0, 160));
  EXPECT_EQ(covered(wheat, 0, 0, 40), 0u) << "young plants do not reach the top of their cell";
  // Grey means equal red, green and blue, which leaves the colour to the material's tints.
  for (std::size_t i = 0; i < wheat.data.size(); i += 4) {
    ASSERT_EQ(wheat.data[i], wheat.data[i + 1]);
    ASSERT_EQ(wheat.data[i], wheat.data[i + 2]);
  }
  // A copy, so the shared table stays as it is; one stage without blades is about the least an
  // atlas can be asked to hold.
  CropKind one = crop_kind("tall_grass");
  one.stages = 1;
  one.blades = 0;
  EXPECT_EQ(generate_crop_atlas(one).height, 160u);

  engine::Assets<engine::Image> images(std::make_shared<std::atomic<engine::AssetIndex>>(1));
  PropAtlases atlases;
  auto h1 = crop_atlas(atlases, crop_kind("wheat"), images, nullptr);
  auto h2 = crop_atlas(atlases, crop_kind("wheat"), images, nullptr);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(images.size(), 1u);
}

TEST(CropMaterial, GrowthWindAndKinds) {
  // The infinities and NaN are numbers to from_chars and fail only the finite check, while " 0.5"
  // fails because from_chars skips no white space.
  for (const char* bad : {"", "abc", " 0.5", "nan", "inf", "-inf", "0.5x"}) EXPECT_EQ(parse_crop_growth(bad), 1.0f) << bad;
  EXPECT_EQ(parse_crop_growth("0.25"), 0.25f);
  // Read correctly and then clamped, unlike the rejected texts above that also give 1.
  EXPECT_EQ(parse_crop_growth("7"), 1.0f);
  EXPECT_EQ(parse_crop_growth("-1"), 0.0f);

  const glm::quat none(1, 0, 0, 0);
  EXPECT_EQ(crop_wind({0, 0, 0}, 0.3f, none), glm::vec4(1, 0, 0, 0.3f));
  EXPECT_EQ(crop_wind({0, 5, 0}, 0.3f, none), glm::vec4(1, 0, 0, 0.3f)) << "no horizontal part";
  // A quarter turn about Y takes the field's +Z to world +X, so a wind along world +X blows along
  // +Z for the field.
  const glm::vec4 turned = crop_wind({1, 0, 0}, 0.3f, glm::angleAxis(1.5707963f, glm::vec3(0, 1, 0)));
  EXPECT_NEAR(turned.x, 0.0f, 1e-5f);
  EXPECT_NEAR(turned.z, 1.0f, 1e-5f);

  // Building crop 9 overrides the part's prop; 0 has no case of its own, so there the prop
  // decides.
  EXPECT_EQ(sown_kind(9, "wheat").name, "rice");
  EXPECT_EQ(sown_kind(9, "tall_grass").name, "rice");
  EXPECT_EQ(sown_kind(0, "Maize").name, "wheat") << "names match exactly";
  EXPECT_EQ(sown_kind(0, "tall_grass").name, "tall_grass");
  EXPECT_NE(field_seed(1, 0), field_seed(2, 0));
  EXPECT_NE(field_seed(1, 0), field_seed(1, 1));

  const CropMaterial m = sown_crop_material(crop_kind("maize"), 0.4f, 1.0f, {});
  EXPECT_EQ(m.crop, glm::vec4(0.4f, 1.0f, 3.0f, 0.4f));
  EXPECT_EQ(m.tint_ripe.w, 60.0f);
  EXPECT_EQ(m.tint_young.w, 0.9f);
}

TEST(CompositeScatter, RectsFromScatterParts) {
  core::CompositeDef def;
  // The expected offset is translation minus origin, (3 - 1, 5 - 2) = (2, 3), and the half extents
  // are |-4| / 2 = 2 and 6 / 2 = 3.
  def.origin = {1, 0, 2};
  core::PartDef p;
  p.translation = {3, 0, 5};
  p.scale = {-4, 1, 6};
  p.kind = core::ScatterPart{"rice", 5.0f, 0.6f, 0.4f, 0.2f, 0.5f};
  def.parts.push_back(p);
  // A default part isn't a scatter part and must yield no rectangle.
  def.parts.push_back(core::PartDef{});
  const auto rects = core::composite_scatter_rects(def);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].prop, "rice");
  EXPECT_EQ(rects[0].offset, (std::array<float, 2>{2, 3}));
  EXPECT_EQ(rects[0].half_extents, (std::array<float, 2>{2, 3}));
  EXPECT_EQ(rects[0].row_pitch, 0.5f);
}

// The editor's previews in a headless app (no renderer: the preview entities
// without their mesh and material).
struct Previews : ::testing::Test {
  engine::App app;
  // Initialised from app, so app has to be declared first.
  engine::World& w = app.world();
  Previews() {
    app.add_plugins(engine::DefaultPlugins::headless(), ScatterPreviewPlugin{});
  }
  engine::Entity part(glm::vec3 scale, float density) {
    composite::CompositeScatter c{"rice", density, 0.5f, 0.3f, 0.2f, 0.0f};
    // Placed away from the origin so that a part position leaking into the rectangle's offset
    // would show.
    return w.spawn(engine::Transform::from_xyz(30, 0, -7).with_scale(scale), c);
  }
  std::vector<engine::Entity> previews_of(engine::Entity e) {
    std::vector<engine::Entity> out;
    for (engine::Entity c : w.children(e)) {
      if (w.get<ScatterPreview>(c)) out.push_back(c);
    }
    return out;
  }
};

TEST_F(Previews, OnePerPartReplacedWhenItsRectangleChanges) {
  // Half extents 2 and 1 at density 2 make 2 * 4 * 2 * 1 = 16 attempts, enough for a preview; the
  // 0 on X below makes none.
  const engine::Entity field = part({4, 1, 2}, 2.0f);
  const engine::Entity empty = part({0, 1, 2}, 2.0f);
  app.update();
  auto shown = previews_of(field);
  ASSERT_EQ(shown.size(), 1u);
  const auto* preview = w.get<ScatterPreview>(shown[0]);
  EXPECT_EQ(preview->rect.half_extents, (std::array<float, 2>{2, 1}));
  EXPECT_EQ(preview->rect.offset, (std::array<float, 2>{0, 0})) << "at the part's own origin";
  EXPECT_EQ(w.get<engine::Transform>(shown[0])->scale, glm::vec3(0.25f, 1.0f, 0.5f));
  EXPECT_TRUE(previews_of(empty).empty()) << "a part scaled 0 on X grows nothing";

  app.update();
  EXPECT_EQ(previews_of(field), shown) << "unchanged: the same preview";
  // Density is part of the rectangle, so same_rect fails and the entity is replaced.
  w.get_mut<composite::CompositeScatter>(field)->density = 3.0f;
  app.update();
  const auto replaced = previews_of(field);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_NE(replaced[0], shown[0]);
  EXPECT_FALSE(w.alive(shown[0]));
  EXPECT_EQ(w.get<ScatterPreview>(replaced[0])->rect.density, 3.0f);
}

// A part turned after its preview was built keeps its plants and sways with
// the world's wind, not with the wind of the frame it was built in.
TEST_F(Previews, TheWindFollowsThePartWhenItTurns) {
  const engine::Entity field = part({4, 1, 2}, 2.0f);
  app.update();
  const auto shown = previews_of(field);
  ASSERT_EQ(shown.size(), 1u);
  // Headless previews have no material, so the test attaches one for the wind to be written into.
  auto handle = w.resource_mut<engine::Assets<CropMaterial>>().add(CropMaterial{});
  w.insert(shown[0], material::CustomMaterial3d<CropMaterial>{handle});
  const glm::vec3 world_wind = glm::normalize(glm::vec3(0.9438583f, 0.0f, 0.3303504f));
  for (const float yaw : {1.5707964f, 2.5f}) {
    w.get_mut<engine::Transform>(field)->rotation = glm::angleAxis(yaw, glm::vec3(0, 1, 0));
    app.update();  // the part's global transform follows
    app.update();
    EXPECT_EQ(previews_of(field), shown) << "the same plants";
    const glm::vec4 local = w.resource<engine::Assets<CropMaterial>>().get(handle)->wind;
    // Turning the stored wind back by the part's yaw must give the world wind, whichever way the
    // part faces.
    const glm::vec3 back = glm::angleAxis(yaw, glm::vec3(0, 1, 0)) * glm::vec3(local.x, 0.0f, local.z);
    EXPECT_NEAR(back.x, world_wind.x, 1e-4f) << yaw;
    EXPECT_NEAR(back.z, world_wind.z, 1e-4f) << yaw;
  }
}

TEST_F(Previews, FixedWindAndSunAndTheEditorsGrowth) {
  w.resource_mut<PreviewGrowth>().value = 2.0f;
  auto handle = w.resource_mut<engine::Assets<CropMaterial>>().add(CropMaterial{});
  // An entity with these two components is driven even if it is no preview; the default rotation
  // leaves the wind as it is in the world.
  w.spawn(ScatterMesh{}, material::CustomMaterial3d<CropMaterial>{handle});
  app.update();
  const CropMaterial& m = *w.resource<engine::Assets<CropMaterial>>().get(handle);
  EXPECT_NEAR(m.wind.x, 0.9438583f, 1e-6f);
  EXPECT_NEAR(m.wind.z, 0.3303504f, 1e-6f);
  EXPECT_EQ(m.wind.w, 0.3f);
  EXPECT_EQ(m.sun, glm::vec4(-0.32444286f, 0.81110716f, 0.48666432f, 0.45f));
  EXPECT_EQ(m.crop.y, 1.0f) << "growth is clamped when applied";
}

// Sowing in a headless app: which buildings are visited and when a field is
// (re)sown; the meshes themselves need a renderer (display tests).
struct Sowing : ::testing::Test {
  engine::App app;
  engine::World& w = app.world();
  Sowing() {
    app.add_plugins(engine::DefaultPlugins::headless(), ScatterPlugin{});
    // Sowing returns at once unless both TerrainHeights and FarmComposites exist; an empty
    // TerrainHeights stands for terrain that has not loaded.
    w.init_resource<core::TerrainHeights>();
    farm::FarmComposites c;
    core::ScatterRect r;
    r.prop = "wheat";
    r.half_extents = {2, 2};
    r.density = 3.0f;
    // Only kind 4 has a composite, with two fields; kind 9 is the missing one in the test below.
    c.by_kind[4].scatter = {r, r};
    w.insert_resource(std::move(c));
  }
  engine::Entity building(std::uint8_t kind, bool completed) {
    return w.spawn(engine::Transform::from_xyz(0, 12742, 0), farm::FarmSite{7, kind, completed, 8});
  }
  void ground(float h) {
    for (std::uint8_t face = 0; face < 6; ++face) {
      // One tile of constant height for each of the six faces, so the answer is h wherever a field
      // lies.
      w.resource_mut<core::TerrainHeights>().tiles[core::TileKey{0, 0, face, 0}] = std::vector<float>(65 * 65, h);
    }
  }
};

TEST_F(Sowing, FieldsWaitForTheirTerrainAndFollowItsChanges) {
  const engine::Entity site = building(4, false);
  const engine::Entity farm = building(4, true);
  const engine::Entity unknown = building(9, true);
  const engine::Entity unknown2 = building(9, true);
  ::testing::internal::CaptureStderr();
  app.update();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(w.get<ScatterSown>(site)->fields.empty()) << "a building site is visited, not sown";
  EXPECT_TRUE(w.get<ScatterSown>(unknown)->fields.empty());
  EXPECT_TRUE(w.get<ScatterSown>(unknown2)->fields.empty());
  std::size_t warnings = 0;
  // Two buildings of kind 9 were visited, so a count of 2 would mean the set of reported kinds
  // isn't consulted.
  for (std::size_t at = log.find("composite mancante"); at != std::string::npos; at = log.find("composite mancante", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << "a kind the composites lack is reported once\n" << log;
  ASSERT_EQ(w.get<ScatterSown>(farm)->fields.size(), 2u);
  EXPECT_FALSE(w.get<ScatterSown>(farm)->fields[0].ground) << "no terrain under it yet";

  ground(3.0f);
  app.update();
  // sow_field stores the height before it stops for lack of a renderer, which is what lets a
  // headless run observe sowing.
  EXPECT_EQ(w.get<ScatterSown>(farm)->fields[0].ground, 3.0f);
  ground(5.0f);  // a finer or rebuilt tile moved the ground
  app.update();
  EXPECT_EQ(w.get<ScatterSown>(farm)->fields[1].ground, 5.0f);
}

}  // namespace
}  // namespace quarn::plugins::scatter
