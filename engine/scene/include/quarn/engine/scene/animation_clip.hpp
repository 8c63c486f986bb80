#pragma once
// Animation clips: keyframed translation, rotation and scale curves of named
// bones, and the ids that tie a curve to a bone of any model that shares the
// skeleton.
//
// A bone's AnimationTargetId is the hash of the names on the path from its
// scene's root node down to it ("Armature/root/pelvis/thigh_l"), so a clip read
// from an animation file drives the bones of a character file whose skeleton
// has the same names. Pure data and pure functions; no world, no GPU.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace quarn::engine::scene {

struct AnimationTargetId {
  std::uint64_t value = 0;
  bool operator==(const AnimationTargetId&) const = default;
  auto operator<=>(const AnimationTargetId&) const = default;
};

// The id of the node reached by `names`, from its scene's root node down.
AnimationTargetId target_id_from_names(std::span<const std::string_view> names);
// One more step down: the id of a child named `name` of the node `parent`.
AnimationTargetId child_target_id(AnimationTargetId parent, std::string_view name);
// The id of a scene root node named `name`.
AnimationTargetId root_target_id(std::string_view name);

enum class AnimatedProperty : std::uint8_t { Translation, Rotation, Scale };
enum class Interpolation : std::uint8_t { Step, Linear, CubicSpline };

// One property of one bone over time. Values are (x, y, z, 0) for translation
// and scale and (x, y, z, w) quaternions for rotation; cubic splines hold three
// values per key: in-tangent, value, out-tangent.
struct AnimationCurve {
  AnimatedProperty property = AnimatedProperty::Translation;
  Interpolation interpolation = Interpolation::Linear;
  std::vector<float> times;  // seconds, not decreasing, at least one
  std::vector<glm::vec4> values;
};

// The value of a curve at time t (clamped to its first and last keys).
glm::vec4 sample_curve(const AnimationCurve& curve, float t);

// The curves of one bone.
struct BoneCurves {
  AnimationTargetId target;
  std::vector<AnimationCurve> curves;
};

struct AnimationClip {
  std::string name;
  float duration = 0.0f;  // the last key time of any curve
  std::vector<BoneCurves> bones;  // sorted by target id, one entry per target

  // The curves of a bone, or null.
  const BoneCurves* find(AnimationTargetId target) const;
  // Adds a curve (keeps `bones` sorted, extends the duration).
  void add_curve(AnimationTargetId target, AnimationCurve curve);
};

}  // namespace quarn::engine::scene
