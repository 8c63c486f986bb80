// The tools a unit holds come out of its hand at a tool's size: the item
// transforms are in the hand bone's centimetres, so the character's bones must
// be too (under a 0.01 Armature), or a pickaxe grows a hundredfold.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "gameplay/units/unit_equipment.hpp"
#include "quarn/engine/scene/gltf.hpp"
#include "quarn/modelgen/models.hpp"

namespace quarn::plugins::units {
namespace {

using engine::scene::GltfModel;
using engine::scene::read_glb;

glm::dmat4 world_of(const GltfModel& m, std::uint32_t node) {
  glm::dmat4 w(1.0);
  for (std::optional<std::uint32_t> n = node; n; n = m.nodes[*n].parent) w = m.nodes[*n].local.compute_matrix() * w;
  return w;
}

// Every vertex of the model's meshes, placed by `at` after the mesh's node.
std::vector<glm::dvec3> vertices(const GltfModel& m, const glm::dmat4& at) {
  std::vector<glm::dvec3> out;
  for (std::uint32_t n = 0; n < m.nodes.size(); ++n) {
    if (!m.nodes[n].mesh) continue;
    // A skinned body is drawn from its bind pose, where its node is ignored.
    const glm::dmat4 node = m.nodes[n].skin ? glm::dmat4(1.0) : world_of(m, n);
    for (const auto& p : m.meshes[*m.nodes[n].mesh].primitives) {
      for (const auto& v : p.mesh.vertices) out.push_back(glm::dvec3(at * node * glm::dvec4(glm::dvec3(v.position), 1.0)));
    }
  }
  return out;
}

TEST(HeldItems, APickaxeInTheRightHandIsToolSizedAndAtTheHand) {
  for (auto c : {modelgen::Character::King, modelgen::Character::PeasantMale, modelgen::Character::PeasantFemale}) {
    auto body = read_glb(*modelgen::character_glb(c));
    auto pickaxe = read_glb(*modelgen::item_glb(modelgen::item_model_paths()[0]));
    ASSERT_TRUE(body.ok() && pickaxe.ok());
    const auto hand = body->node_named("Hand_R");
    ASSERT_TRUE(hand.has_value());

    double lo = std::numeric_limits<double>::max();
    double hi = std::numeric_limits<double>::lowest();
    for (const glm::dvec3& p : vertices(*body, glm::dmat4(1.0))) {
      lo = std::min(lo, p.y);
      hi = std::max(hi, p.y);
    }
    const double height = hi - lo;
    ASSERT_GT(height, 1.0);

    const glm::dmat4 hand_world = world_of(*body, *hand);
    const std::vector<glm::dvec3> held =
        vertices(*pickaxe, hand_world * item_transform(ItemKind::Pickaxe, 1.0f).compute_matrix());
    ASSERT_FALSE(held.empty());
    double length = 0.0;
    for (const glm::dvec3& a : held) {
      for (const glm::dvec3& b : held) length = std::max(length, glm::distance(a, b));
    }
    EXPECT_GE(length, 0.3 * height);
    EXPECT_LE(length, 1.2 * height);

    // Held: some of it within a hand's breadth of the hand bone.
    const glm::dvec3 palm(hand_world[3]);
    double nearest = std::numeric_limits<double>::max();
    for (const glm::dvec3& p : held) nearest = std::min(nearest, glm::distance(p, palm));
    EXPECT_LT(nearest, 0.1 * height);
  }
}

}  // namespace
}  // namespace quarn::plugins::units
