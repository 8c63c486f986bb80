/*
 * Blends weighted animation clips into bone transforms. Graph nodes sit in one append-only list
 * with each parent before its children, so a single forward pass settles inherited weights and
 * masks. Per update, newly added bones are filed in their player's list, sorted by target id; then
 * playback times advance; then each player's pose is evaluated in scratch memory and written back
 * to the bones. Both the bone list and a clip's curves must stay sorted by target id, because the
 * blend walks them side by side. The plugin chains these steps and registers a loader that takes a
 * clip from a glb file.
 */
#include "quarn/engine/scene/animation.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "quarn/engine/ecs.hpp"
#include "quarn/engine/scene/gltf.hpp"

namespace quarn::engine::scene {

// ---- graph

AnimationGraph::AnimationGraph() { nodes_.push_back({}); }

AnimationNodeIndex AnimationGraph::add_clip(Handle<AnimationClip> clip, float weight, AnimationNodeIndex parent) {
  return add_clip_with_mask(std::move(clip), 0, weight, parent);
}

AnimationNodeIndex AnimationGraph::add_clip_with_mask(Handle<AnimationClip> clip, std::uint64_t mask, float weight,
                                                      AnimationNodeIndex parent) {
  assert(parent < nodes_.size() && "the parent node must exist");
  // The min keeps the parent index inside the existing nodes where assert is compiled out: with 3
  // nodes, a parent of 9 becomes 2. A parent therefore precedes its child in the list, which
  // evaluate_pose needs for its one forward pass.
  nodes_.push_back({std::move(clip), weight, mask, std::min<AnimationNodeIndex>(parent, AnimationNodeIndex(nodes_.size() - 1))});
  return AnimationNodeIndex(nodes_.size() - 1);
}

// A blend node is a clip node with an empty handle. It plays nothing itself; its weight multiplies
// into the nodes below it when evaluate_pose runs.
AnimationNodeIndex AnimationGraph::add_blend(float weight, AnimationNodeIndex parent) {
  return add_clip_with_mask({}, 0, weight, parent);
}

void AnimationGraph::add_target_to_mask_group(AnimationTargetId target, std::uint32_t group) {
  assert(group < 64 && "mask groups are 0-63");
  // The & 63 keeps the shift defined where assert is compiled out, since shifting a 64-bit value
  // by 64 or more is undefined. Groups accumulate: adding 1 and then 3 leaves the bits 0b1010.
  mask_groups_[target] |= std::uint64_t{1} << (group & 63);
}

void AnimationGraph::clear_mask_groups(AnimationTargetId target) { mask_groups_.erase(target); }

std::uint64_t AnimationGraph::mask_groups_of(AnimationTargetId target) const {
  auto it = mask_groups_.find(target);
  return it == mask_groups_.end() ? 0 : it->second;
}

// ---- players

ActiveAnimation& ActiveAnimation::replay() {
  seek_time_ = 0.0f;
  elapsed_ = 0.0f;
  completions_ = 0;
  finished_ = false;
  return *this;
}

// Moves the clock by one step and settles what happens at either end of the clip. elapsed_ counts
// unscaled time, while seek_time_ follows speed_ and can run backwards. A paused or finished
// animation, or a dt that is not finite, changes nothing.
void ActiveAnimation::update(float dt, float duration) {
  if (paused_ || finished_ || !std::isfinite(dt)) return;
  elapsed_ += dt;
  seek_time_ += dt * speed_;
  // Without a positive duration there is no end to reach, so the time runs on and nothing
  // finishes. A seek time that has become infinite or NaN restarts at 0 before it can spread.
  if (!(duration > 0.0f) || !std::isfinite(seek_time_)) {
    if (!std::isfinite(seek_time_)) seek_time_ = 0.0f;
    return;
  }
  if (seek_time_ >= 0.0f && seek_time_ < duration) return;
  // Laps completed past either end (a negative speed plays backwards).
  const double cycles = std::floor(double(seek_time_) / double(duration));
  // With duration 2, a seek time of 5 gives cycles = 2, two laps, and wraps to 1; a seek time of
  // -0.5 gives cycles = -1, one lap, and wraps to 1.5. The cap keeps the cast to an integer in
  // range when the duration is tiny.
  const double laps = std::min(std::abs(cycles), 1e9);
  const auto done = static_cast<std::uint64_t>(completions_) + static_cast<std::uint64_t>(laps);
  // The sum is made in 64 bits and saturates, so a long-running loop cannot wrap its lap count
  // back to a small number and play again.
  completions_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(done, std::numeric_limits<std::uint32_t>::max()));
  const bool more = repeat_.kind == RepeatAnimation::Kind::Forever ||
                    (repeat_.kind == RepeatAnimation::Kind::Count && completions_ < repeat_.count);
  if (more) {
    seek_time_ = static_cast<float>(double(seek_time_) - cycles * double(duration));
    // Rounding to float can land exactly on duration, which the next update would count as another
    // lap; the clamp holds the time just below it.
    seek_time_ = std::clamp(seek_time_, 0.0f, std::nextafter(duration, 0.0f));
  } else {
    // The last pose is held: the end of the clip when playing forwards, the start when playing
    // backwards. finished_ stops later updates until replay() or a fresh start() clears it.
    seek_time_ = speed_ >= 0.0f ? duration : 0.0f;
    finished_ = true;
  }
}

// Assigning a fresh ActiveAnimation drops the old time, speed, weight and repeat settings of this
// node, unlike play(), which hands back the running entry untouched and creates one only if there
// is none.
ActiveAnimation& AnimationPlayer::start(AnimationNodeIndex node) {
  ActiveAnimation& a = active_[node];
  a = ActiveAnimation{};
  return a;
}

ActiveAnimation& AnimationPlayer::play(AnimationNodeIndex node) { return active_[node]; }

void AnimationPlayer::pause_all() {
  for (auto& [n, a] : active_) a.pause();
}

void AnimationPlayer::resume_all() {
  for (auto& [n, a] : active_) a.resume();
}

// True for a player with no animations, as all_of is on an empty range.
bool AnimationPlayer::all_paused() const {
  return std::all_of(active_.begin(), active_.end(), [](const auto& e) { return e.second.is_paused(); });
}

ActiveAnimation* AnimationPlayer::animation_mut(AnimationNodeIndex node) {
  auto it = active_.find(node);
  return it == active_.end() ? nullptr : &it->second;
}

const ActiveAnimation* AnimationPlayer::animation(AnimationNodeIndex node) const {
  auto it = active_.find(node);
  return it == active_.end() ? nullptr : &it->second;
}

// ---- the blend

void advance_player(AnimationPlayer& player, const AnimationGraph& graph, const Assets<AnimationClip>& clips, float dt) {
  for (auto& [index, active] : player.playing()) {
    float duration = 0.0f;
    // A playing index beyond the graph keeps duration 0, as does a node whose clip is not found.
    // Its clock still advances, but no laps are counted.
    if (index < graph.nodes().size()) {
      if (const AnimationClip* clip = clips.get(graph.nodes()[index].clip)) duration = clip->duration;
    }
    active.update(dt, duration);
  }
}

// Fills pose[b] for targets[b] with the weighted mean of the playing clips. Targets must be sorted
// by id. A property that no clip drives keeps the value the caller put in pose, so the caller has
// to load the current transforms first.
void evaluate_pose(const AnimationGraph& graph, const Assets<AnimationClip>& clips, const AnimationPlayer& player,
                   std::span<const AnimationTargetId> targets, std::span<Transform> pose, PoseScratch& s) {
  assert(targets.size() == pose.size());
  const auto& nodes = graph.nodes();
  // Weights and masks down the graph (a parent comes before its children).
  s.nodes.assign(nodes.size(), {});
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const AnimationGraphNode& n = nodes[i];
    PoseScratch::Node& out = s.nodes[i];
    out.weight = n.weight;
    out.mask = n.mask;
    if (n.parent && *n.parent < i) {
      out.weight *= s.nodes[*n.parent].weight;
      // Masks add up down the graph: a group blocked on a parent is blocked for the clips beneath
      // it, whatever their own mask.
      out.mask |= s.nodes[*n.parent].mask;
    }
  }
  const std::size_t bones = targets.size();
  s.groups.resize(bones);
  for (std::size_t b = 0; b < bones; ++b) s.groups[b] = graph.mask_groups_of(targets[b]);
  // Each bone has three slots, for translation, rotation and scale, with a separate weight for
  // each, because a clip may drive one property of a bone and leave the others alone.
  s.sums.assign(bones * 3, glm::vec4(0.0f));
  s.weights.assign(bones, glm::vec3(0.0f));

  for (const auto& [index, active] : player.playing()) {
    if (index >= nodes.size()) continue;
    const AnimationClip* clip = clips.get(nodes[index].clip);
    const float w = s.nodes[index].weight * active.weight();
    // The negated comparison also drops a NaN weight. One such value in the sums would spoil the
    // bones this clip touches.
    if (!clip || !(w > 0.0f) || !std::isfinite(w)) continue;
    const std::uint64_t mask = s.nodes[index].mask;
    const float t = active.seek_time();
    // Both lists are sorted by target id: walk them side by side.
    std::size_t b = 0;
    for (const BoneCurves& bc : clip->bones) {
      while (b < bones && targets[b] < bc.target) ++b;
      if (b == bones) break;
      // A set bit shared by the mask and the bone's groups keeps the clip off that bone: mask 0b10
      // skips a bone in group 1. Index b stays put here, since the next curves may belong to the
      // same target.
      if (targets[b] != bc.target || (mask & s.groups[b]) != 0) continue;
      for (const AnimationCurve& curve : bc.curves) {
        const glm::vec4 v = sample_curve(curve, t);
        switch (curve.property) {
          case AnimatedProperty::Translation:
            s.sums[b * 3] += w * v;
            s.weights[b].x += w;
            break;
          case AnimatedProperty::Rotation: {
            glm::vec4& sum = s.sums[b * 3 + 1];
            // Quaternions q and -q are one rotation: add each on the side of what is there.
            sum += (glm::dot(sum, v) < 0.0f ? -w : w) * v;
            s.weights[b].y += w;
            break;
          }
          case AnimatedProperty::Scale:
            s.sums[b * 3 + 2] += w * v;
            s.weights[b].z += w;
            break;
        }
      }
    }
  }
  for (std::size_t b = 0; b < bones; ++b) {
    const glm::vec3 w = s.weights[b];
    Transform& out = pose[b];
    // Dividing by the summed weight makes weights relative: x = 0 at weight 1 and x = 4 at weight
    // 3 give 12 / 4 = 3. A single clip at weight 0.2 therefore still applies in full.
    if (w.x > 0.0f) out.translation = glm::dvec3(glm::vec3(s.sums[b * 3]) / w.x);
    if (w.y > 0.0f) {
      const glm::vec4 q = s.sums[b * 3 + 1];
      const float len = glm::length(q);
      // Normalising replaces the division by weight. When opposed rotations cancel to almost
      // nothing there is no direction left, and the bone keeps its incoming rotation.
      if (len > 1e-12f) out.rotation = glm::quat(q.w / len, q.x / len, q.y / len, q.z / len);
    }
    if (w.z > 0.0f) out.scale = glm::vec3(s.sums[b * 3 + 2]) / w.z;
  }
}

// ---- systems

namespace {

// Inserts at the lower bound, so the list stays sorted without a full sort. The same pair found at
// that position is not added twice.
void insert_target(std::vector<std::pair<AnimationTargetId, Entity>>& sorted, AnimationTargetId id, Entity e) {
  const std::pair<AnimationTargetId, Entity> item{id, e};
  auto at = std::lower_bound(sorted.begin(), sorted.end(), item, [](const auto& a, const auto& b) { return a.first < b.first; });
  if (at == sorted.end() || at->second != e) sorted.insert(at, item);
}

void collect_animation_targets(Query<Entity, AnimationTarget, Added<AnimationTarget>> added,
                               Query<Mut<AnimationTargets>> players, Commands commands) {
  for (auto [e, target] : added) {
    if (auto list = players.get(target.player)) {
      insert_target((*list)->sorted, target.id, e);
      continue;
    }
    // The player's list appears with its first bone.
    commands.add([player = target.player, id = target.id, bone = e](World& w) {
      // The player may have been despawned between queueing and running this command. Several
      // bones can queue one each for the same player, so the has check stops a later command from
      // replacing the list the first one made.
      if (!w.alive(player)) return;
      if (!w.has<AnimationTargets>(player)) w.insert(player, AnimationTargets{});
      if (AnimationTargets* list = w.get_mut<AnimationTargets>(player)) insert_target(list->sorted, id, bone);
    });
  }
}

void advance_animations(Query<Mut<AnimationPlayer>, AnimationGraphHandle> players, Res<Time> time,
                        Res<Assets<AnimationGraph>> graphs, Res<Assets<AnimationClip>> clips) {
  const float dt = time->delta_secs();
  for (auto [player, handle] : players) {
    const AnimationGraph* graph = graphs->get(handle.graph);
    if (!graph || player->playing().empty()) continue;
    advance_player(*player, *graph, *clips, dt);
  }
}

struct AnimateScratch {
  PoseScratch pose;
  std::vector<AnimationTargetId> ids;
  std::vector<Transform> transforms;
};

void animate_targets(Query<AnimationPlayer, AnimationGraphHandle, AnimationTargets> players,
                     Query<Mut<Transform>, With<AnimationTarget>> bones, Res<Assets<AnimationGraph>> graphs,
                     Res<Assets<AnimationClip>> clips, Local<AnimateScratch> scratch) {
  for (auto [player, handle, targets] : players) {
    const AnimationGraph* graph = graphs->get(handle.graph);
    if (!graph || player.playing().empty()) continue;
    scratch->ids.clear();
    scratch->transforms.clear();
    for (const auto& [id, e] : targets.sorted) {
      scratch->ids.push_back(id);
      auto t = bones.get(e);
      // Reading past change detection keeps the copy itself from marking bones as changed. A bone
      // that is gone gets a placeholder transform, so ids and transforms keep the same indices as
      // the sorted list.
      scratch->transforms.push_back(t ? t->bypass_change_detection() : Transform{});
    }
    evaluate_pose(*graph, *clips, player, scratch->ids, scratch->transforms, scratch->pose);
    for (std::size_t i = 0; i < targets.sorted.size(); ++i) {
      auto t = bones.get(targets.sorted[i].second);
      // Only a transform that really differs is written, so a held pose does not flag its bones as
      // changed on every update.
      if (t) t->set_if_neq(scratch->transforms[i]);
    }
  }
}

core::Result<AnimationClip> load_first_clip(std::span<const std::uint8_t> bytes, LoadContext&) {
  auto model = read_glb(bytes);
  if (!model) return std::move(model).error();
  // A clip asset is the first animation in the file; a file without animations is a load error
  // rather than an empty clip.
  if (model->animations.empty()) return core::Error("il file non contiene animazioni");
  return std::move(model->animations.front());
}

}  // namespace

void AnimationPlugin::build(App& app) const {
  init_asset<AnimationClip>(app);
  init_asset<AnimationGraph>(app);
  if (auto* server = app.world().get_resource_mut<AssetServer>()) {
    server->register_loader<AnimationClip>({"glb"}, &load_first_clip);
  }
  // Poses are written before TransformSystems runs, so what that set computes from local
  // transforms already uses this update's pose.
  app.configure_sets(PostUpdate, SetConfig(set_key<AnimationSystems>()).before<TransformSystems>());
  app.add_systems(PostUpdate,
                  chain(collect_animation_targets, advance_animations, animate_targets).in_set<AnimationSystems>());
}

}  // namespace quarn::engine::scene
