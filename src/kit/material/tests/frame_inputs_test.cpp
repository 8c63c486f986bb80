// What the frame publishes reaches the materials that take it: in the frame it
// is published, once for each publication, and only the inputs a material
// has a taker for.
#include "kit/material/frame_inputs.hpp"

#include <gtest/gtest.h>

#include "kit/material/custom_material.hpp"
#include "kit/material/extended_material.hpp"
#include "quarn/engine/default_plugins.hpp"

namespace quarn::plugins::material {
namespace {

// An extension taking the sun and the fog.
struct SunAndFog {
  glm::vec4 sun{0.0f, 1.0f, 0.0f, 0.0f};
  fog::FogUniform fog;

  static constexpr std::string_view kVertexShader = "";
  static constexpr std::string_view kFragmentShader = "";
  static constexpr bool kCastsShadows = false;
  bool bindings(std::vector<engine::render::MaterialBinding>&, const ImageIds&) const { return true; }
  void take_sun(const glm::vec4& s) { sun = s; }
  void take_fog(const fog::FogUniform& f) { fog = f; }
};

// A custom material taking the quality alone.
struct QualityOnly {
  glm::vec4 quality{0.0f};

  engine::render::CustomMaterial pipeline() const { return {}; }
  bool bindings(std::vector<engine::render::MaterialBinding>&, const ImageIds&) const { return true; }
  void take_quality(const MaterialQuality& q) { quality = {q.water, q.taa ? 1.0f : 0.0f, 0.0f, 0.0f}; }
};

// What a system in Update publishes in the next frame.
struct ToPublish {
  std::optional<glm::vec4> sun;
  std::optional<fog::FogUniform> fog;
  std::optional<MaterialQuality> quality;
};

void publish(engine::ResMut<ToPublish> next, engine::ResMut<FrameInputs> inputs) {
  if (next->sun) inputs->sun_dir.publish(*std::exchange(next->sun, std::nullopt));
  if (next->fog) inputs->fog.publish(*std::exchange(next->fog, std::nullopt));
  if (next->quality) inputs->quality.publish(*std::exchange(next->quality, std::nullopt));
}

struct Materials {
  engine::App app;
  engine::World& w = app.world();
  engine::Handle<ExtendedMaterial<SunAndFog>> lit;
  engine::Handle<QualityOnly> plain;
  std::uint64_t seen = 0;

  Materials() {
    app.add_plugins(engine::MinimalPlugins{});
    app.add_plugins(MaterialPlugin<SunAndFog>{}, CustomMaterialPlugin<QualityOnly>{});
    app.init_resource<FrameInputs>();
    app.init_resource<ToPublish>();
    app.add_systems(engine::Update, publish);
    lit = add_material(w, ExtendedMaterial<SunAndFog>{});
    plain = add_custom_material(w, QualityOnly{});
  }
  ToPublish& next() { return w.resource_mut<ToPublish>(); }
  SunAndFog& ext() { return w.resource_mut<engine::Assets<ExtendedMaterial<SunAndFog>>>().get_mut(lit)->extension; }
  const SunAndFog& lit_now() { return w.resource<engine::Assets<ExtendedMaterial<SunAndFog>>>().get(lit)->extension; }
  const QualityOnly& plain_now() { return *w.resource<engine::Assets<QualityOnly>>().get(plain); }
  // Whether the quality-only material was announced modified since the last call.
  bool plain_modified() {
    const auto& msgs = w.resource<engine::Messages<engine::AssetEvent<QualityOnly>>>();
    bool modified = false;
    for (std::uint64_t id = std::max(seen, msgs.oldest_id()); id < msgs.next_id(); ++id) {
      modified |= msgs.at(id).kind == engine::AssetEvent<QualityOnly>::Kind::Modified;
    }
    seen = msgs.next_id();
    return modified;
  }
};

TEST(FrameInputs, EachPublicationIsTakenInItsFrameByTheMaterialsThatTakeIt) {
  Materials m;
  m.app.update();
  EXPECT_EQ(m.lit_now().sun, glm::vec4(0, 1, 0, 0)) << "nothing published: the material's own value";
  EXPECT_EQ(m.plain_now().quality, glm::vec4(0.0f));
  m.plain_modified();

  fog::FogUniform discs;
  discs.enabled = 1;
  discs.count = 1;
  m.next().sun = glm::vec4(1, 0, 0, 0);
  m.next().fog = discs;
  m.app.update();
  EXPECT_EQ(m.lit_now().sun, glm::vec4(1, 0, 0, 0)) << "published in Update, taken before the upload";
  EXPECT_EQ(m.lit_now().fog, discs);
  EXPECT_EQ(m.plain_now().quality, glm::vec4(0.0f));
  EXPECT_FALSE(m.plain_modified()) << "a material without those takers is left alone";

  // A field set in between stays until its input is published again; other
  // inputs' publications leave it.
  m.ext().sun = glm::vec4(0, 0, 1, 0);
  m.app.update();
  EXPECT_EQ(m.lit_now().sun, glm::vec4(0, 0, 1, 0));
  m.next().fog = fog::FogUniform{};
  m.app.update();
  EXPECT_EQ(m.lit_now().sun, glm::vec4(0, 0, 1, 0));
  EXPECT_EQ(m.lit_now().fog, fog::FogUniform{});
  m.next().sun = glm::vec4(1, 0, 0, 0);
  m.app.update();
  EXPECT_EQ(m.lit_now().sun, glm::vec4(1, 0, 0, 0)) << "the same value published again is taken again";

  MaterialQuality q;
  q.water = 0.55f;
  q.taa = true;
  m.next().quality = q;
  m.app.update();
  EXPECT_EQ(m.plain_now().quality, glm::vec4(0.55f, 1.0f, 0.0f, 0.0f));
  EXPECT_TRUE(m.plain_modified());
  m.app.update();
  EXPECT_FALSE(m.plain_modified()) << "nothing new: nothing written";
}

}  // namespace
}  // namespace quarn::plugins::material
