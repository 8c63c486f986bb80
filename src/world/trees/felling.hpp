#pragma once
// Felled trees: the server's reports (a reset, regrowths, fellings) kept in
// the felled set that the forest layers consult, the felled instances replaced
// by a falling trunk and a stump, "/treepick" felling the tree nearest to the
// camera's focus locally, and the fall itself. Main thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "world/trees/tree_assets.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::trees {

struct FallingTree {
  glm::quat base_rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 axis{0.0f};
  float angle = 0.0f;
  float speed = 0.3f;
  float max_angle = 1.45f;
  float remove_at = 0.0f;  // elapsed seconds
};

struct StumpDecay {
  float remove_at = 0.0f;
};

// The stump model's index (set once the models are known).
struct StumpModel {
  std::uint16_t index = 0;
};

inline constexpr float kChopChord = 0.03f;
inline constexpr float kFallSeconds = 6.0f;

// The hinge axis of a felled tree: horizontal to the tree, so that a positive
// turn tips its top towards a direction drawn from its id (zero when degenerate).
glm::vec3 fall_axis(std::uint64_t id, const glm::quat& rotation);

// Spawns the stump and the trunk of a felled tree (each only when its mesh exists).
void spawn_felled_tree(engine::Commands& commands, engine::render::MaterialId material, const TreeModelMeshes& meshes,
                       std::uint16_t stump, const Tree& tree, const engine::Transform& tf, float now);

// One frame of a fall; false once the trunk lies down.
bool step_fall(FallingTree& f, float dt);

// The tree whose unit direction is nearest to `focus` (chord), if nearer than kChopChord.
std::optional<std::size_t> nearest_to_focus(std::span<const glm::vec3> positions, glm::vec3 focus);

// The server's messages of one frame, merged: a reset applies first, then
// regrowths, then fellings, whatever their order.
struct CutBatch {
  bool reset = false;
  std::vector<std::uint64_t> regrown;
  std::vector<std::uint64_t> felled;
};

}  // namespace quarn::plugins::trees
