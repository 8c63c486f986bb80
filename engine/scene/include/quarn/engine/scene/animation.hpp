#pragma once
// Skeletal animation: graphs of clip nodes, players that run them, and the
// per-bone blend that poses a rig.
//
// An AnimationGraph (an asset, shared by many rigs) holds clip nodes under a
// root, each with a weight and a mask: a node with bit g set in its mask leaves
// the bones of mask group g alone. Which bones are in which group is the
// graph's bone -> groups map, which may change at run time (changes apply from
// the next pose). An AnimationPlayer (a component, with AnimationGraphHandle)
// says which nodes run, with their own weight, speed, repeat and pause. Bones
// are entities with AnimationTarget naming their player.
//
// Each frame in PostUpdate, before transforms propagate (AnimationSystems):
// advance_animations moves every running node's time on by the frame delta,
// then animate_targets writes each bone's Transform: for translation, rotation
// and scale separately, the weighted mean of what the unmasked running nodes
// with a curve for that bone say (weights normalised per bone); a property no
// running node speaks for keeps its value. evaluate_pose is that blend as a
// pure function, for tests, tools and benchmarks.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn/engine/asset.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/scene/animation_clip.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::engine::scene {

using AnimationNodeIndex = std::uint32_t;

struct AnimationGraphNode {
  Handle<AnimationClip> clip;  // none: a blend node that only groups its children
  float weight = 1.0f;
  std::uint64_t mask = 0;  // bit g: leaves the bones of mask group g untouched (also for its children)
  std::optional<AnimationNodeIndex> parent;
};

struct AnimationTargetIdHash {
  std::size_t operator()(AnimationTargetId id) const { return static_cast<std::size_t>(id.value); }
};

class AnimationGraph {
 public:
  AnimationGraph();  // with its root node, 0
  AnimationNodeIndex root() const { return 0; }

  AnimationNodeIndex add_clip(Handle<AnimationClip> clip, float weight, AnimationNodeIndex parent);
  AnimationNodeIndex add_clip_with_mask(Handle<AnimationClip> clip, std::uint64_t mask, float weight,
                                        AnimationNodeIndex parent);
  AnimationNodeIndex add_blend(float weight, AnimationNodeIndex parent);

  // Puts a bone into mask group `group` (0-63); a bone may be in several.
  void add_target_to_mask_group(AnimationTargetId target, std::uint32_t group);
  void clear_mask_groups(AnimationTargetId target);
  std::uint64_t mask_groups_of(AnimationTargetId target) const;

  const std::vector<AnimationGraphNode>& nodes() const { return nodes_; }
  // Null when out of range.
  AnimationGraphNode* node_mut(AnimationNodeIndex index) { return index < nodes_.size() ? &nodes_[index] : nullptr; }

 private:
  std::vector<AnimationGraphNode> nodes_;
  std::unordered_map<AnimationTargetId, std::uint64_t, AnimationTargetIdHash> mask_groups_;
};

struct RepeatAnimation {
  enum class Kind : std::uint8_t { Never, Count, Forever };
  Kind kind = Kind::Never;
  std::uint32_t count = 0;  // plays in all, for Count
  static RepeatAnimation never() { return {}; }
  static RepeatAnimation forever() { return {Kind::Forever, 0}; }
  static RepeatAnimation times(std::uint32_t n) { return {Kind::Count, n}; }
};

// One running node of a player.
class ActiveAnimation {
 public:
  float weight() const { return weight_; }
  float speed() const { return speed_; }
  float seek_time() const { return seek_time_; }  // the clip time shown
  float elapsed() const { return elapsed_; }      // real seconds run, speed aside
  bool is_paused() const { return paused_; }
  std::uint32_t completions() const { return completions_; }
  bool is_finished() const { return finished_; }

  ActiveAnimation& set_weight(float w) { weight_ = w; return *this; }
  ActiveAnimation& set_speed(float s) { speed_ = s; return *this; }
  ActiveAnimation& set_repeat(RepeatAnimation r) { repeat_ = r; return *this; }
  ActiveAnimation& repeat() { return set_repeat(RepeatAnimation::forever()); }
  ActiveAnimation& pause() { paused_ = true; return *this; }
  ActiveAnimation& resume() { paused_ = false; return *this; }
  // Back to the start: time 0, no completions, not finished.
  ActiveAnimation& replay();
  ActiveAnimation& seek_to(float t) { seek_time_ = t; return *this; }

  // Moves on by `dt` real seconds through a clip of `duration` seconds.
  void update(float dt, float duration);

 private:
  float weight_ = 1.0f;
  float speed_ = 1.0f;
  float seek_time_ = 0.0f;
  float elapsed_ = 0.0f;
  bool paused_ = false;
  bool finished_ = false;
  std::uint32_t completions_ = 0;
  RepeatAnimation repeat_;
};

class AnimationPlayer {
 public:
  // Starts the node from its beginning, whether or not it runs.
  ActiveAnimation& start(AnimationNodeIndex node);
  // Starts the node unless it runs already; either way returns it.
  ActiveAnimation& play(AnimationNodeIndex node);
  void stop(AnimationNodeIndex node) { active_.erase(node); }
  void stop_all() { active_.clear(); }
  void pause_all();
  void resume_all();
  bool all_paused() const;
  bool is_playing_animation(AnimationNodeIndex node) const { return active_.count(node) != 0; }
  ActiveAnimation* animation_mut(AnimationNodeIndex node);
  const ActiveAnimation* animation(AnimationNodeIndex node) const;
  std::map<AnimationNodeIndex, ActiveAnimation>& playing() { return active_; }
  const std::map<AnimationNodeIndex, ActiveAnimation>& playing() const { return active_; }

 private:
  std::map<AnimationNodeIndex, ActiveAnimation> active_;
};

// The graph a player runs (on the player's entity).
struct AnimationGraphHandle {
  Handle<AnimationGraph> graph;
};

// On a bone: its id in clips, and the entity whose player drives it.
struct AnimationTarget {
  AnimationTargetId id;
  Entity player;
};

// On a player's entity: its bones, sorted by id (kept by collect_animation_targets).
struct AnimationTargets {
  std::vector<std::pair<AnimationTargetId, Entity>> sorted;
};

// Scratch of evaluate_pose, reused between calls.
struct PoseScratch {
  struct Node {
    float weight = 0.0f;
    std::uint64_t mask = 0;
    const AnimationClip* clip = nullptr;
    float time = 0.0f;
  };
  std::vector<Node> nodes;
  std::vector<std::uint64_t> groups;
  std::vector<glm::vec4> sums;      // per bone: translation, rotation, scale
  std::vector<glm::vec3> weights;   // per bone: of translation, rotation, scale
};

// Blends the running nodes of `player` into `pose` (one transform per target,
// in `targets` order, which is sorted by id). Properties nothing speaks for are
// left as they are.
void evaluate_pose(const AnimationGraph& graph, const Assets<AnimationClip>& clips, const AnimationPlayer& player,
                   std::span<const AnimationTargetId> targets, std::span<Transform> pose, PoseScratch& scratch);

// Moves every running node of `player` on by `dt` seconds.
void advance_player(AnimationPlayer& player, const AnimationGraph& graph, const Assets<AnimationClip>& clips, float dt);

struct AnimationSystems {};

// Assets of clips and graphs, the loader of clips ("animation 0" of a .glb) and
// the systems above. Needs AssetPlugin and TransformPlugin.
struct AnimationPlugin {
  void build(App& app) const;
};

}  // namespace quarn::engine::scene
