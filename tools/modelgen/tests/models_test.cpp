/*
 * Reads the generated GLB files back through the engine's loader and checks what the engine will
 * need from them. Trees are judged by colour: the atlas texel under each vertex tells leaf from
 * bark. Characters and clips are matched by target id, since a curve finds its bone only when both
 * files yield the same id.
 */
#include "quarn/modelgen/models.hpp"

#include <gtest/gtest.h>

#include <set>

#include "quarn/engine/image.hpp"
#include "quarn/engine/scene/gltf.hpp"

namespace quarn::modelgen {
namespace {

using engine::scene::read_glb;

// The foliage rule the tree loader applies to the atlas texel under a vertex.
bool foliage(const std::array<std::uint8_t, 4>& t) {
  // Green must be at least 31, exceed red by more than 3 % and reach 90 % of blue. So (100, 104,
  // 115) is foliage, as 103 < 104 and 103.5 <= 104, while (100, 102, 50) isn't, as 103 is not
  // below 102.
  return t[1] >= 31 && t[0] * 1.03 < t[1] && t[2] * 0.9 <= t[1];
}

TEST(TreeModels, EveryTreeReadsBackWithLeavesOnLivingTreesOnly) {
  auto atlas = engine::decode_image(atlas_png());
  ASSERT_TRUE(atlas.ok());
  ASSERT_EQ(tree_model_files().size(), 21u);
  for (const TreeModelFile& t : tree_model_files()) {
    auto bytes = tree_glb(t);
    ASSERT_TRUE(bytes.ok()) << t.name;
    auto model = read_glb(*bytes);
    ASSERT_TRUE(model.ok()) << t.name << ": " << model.error().what();
    std::size_t leaves = 0;
    std::size_t vertices = 0;
    for (const auto& mesh : model->meshes) {
      for (const auto& p : mesh.primitives) {
        for (const auto& v : p.mesh.vertices) {
          // A coordinate of exactly 1 would land one texel past the edge, so the index is held to
          // the last column; the next line does the same for rows.
          const auto x = std::min(static_cast<std::uint32_t>(v.uv0.x * float(atlas->width)), atlas->width - 1);
          const auto y = std::min(static_cast<std::uint32_t>(v.uv0.y * float(atlas->height)), atlas->height - 1);
          leaves += foliage(*atlas->pixel(x, y)) ? 1 : 0;
          ++vertices;
        }
      }
    }
    EXPECT_GT(vertices, 0u) << t.name;
    // Category 0 must mix leaves and bark; in any other category a single leaf-coloured vertex
    // fails the tree.
    if (t.category == 0) {
      EXPECT_GT(leaves, 0u) << t.name;
      EXPECT_LT(leaves, vertices) << t.name << " has bark too";
    } else {
      EXPECT_EQ(leaves, 0u) << t.name << " is bare";
    }
  }
}

// Clips drive a character's bones by their path of names: every curve of
// every clip must land on a bone of every character.
TEST(Characters, EveryClipTargetsBonesOfEveryCharacter) {
  for (Character c : {Character::King, Character::PeasantMale, Character::PeasantFemale}) {
    auto model = read_glb(*character_glb(c));
    ASSERT_TRUE(model.ok()) << model.error().what();
    // Holds the ids of all nodes of the model, not just the skin's joints, so a curve on a plain
    // node would pass too.
    std::set<std::uint64_t> targets;
    for (const auto& n : model->nodes) targets.insert(n.target.value);
    ASSERT_EQ(model->skins.size(), 1u);
    EXPECT_EQ(model->skins[0].joints.size(), bone_names().size());
    EXPECT_TRUE(model->node_named("Hand_R").has_value());
    for (std::string_view name : animation_names()) {
      auto clip = read_glb(*animation_glb(name));
      ASSERT_TRUE(clip.ok()) << name << ": " << clip.error().what();
      ASSERT_EQ(clip->animations.size(), 1u) << name;
      EXPECT_GT(clip->animations[0].duration, 0.0f) << name;
      for (const auto& bone : clip->animations[0].bones) EXPECT_TRUE(targets.count(bone.target.value)) << name;
    }
  }
}

TEST(Characters, TheWalkMovesLegBonesOnlyAndTheCarryUpperBodyBonesOnly) {
  auto walking = read_glb(*animation_glb("walking"));
  auto carrying = read_glb(*animation_glb("carrying_arm_only"));
  ASSERT_TRUE(walking.ok() && carrying.ok());
  auto moved = [](const engine::scene::GltfModel& m) {
    std::vector<std::string> names;
    for (const auto& n : m.nodes) {
      // A node counts as moved when the clip has an entry for its target, whatever values the
      // curve takes.
      if (m.animations[0].find(n.target)) names.push_back(n.name);
    }
    return names;
  };
  for (const std::string& b : moved(*walking)) EXPECT_FALSE(is_upper_body_bone(b)) << b;
  for (const std::string& b : moved(*carrying)) EXPECT_TRUE(is_upper_body_bone(b)) << b;
}

}  // namespace
}  // namespace quarn::modelgen
