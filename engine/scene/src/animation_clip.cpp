/*
 * Identifies bones by a hash of their name path and samples keyframe curves at a given time. Ids
 * depend on names alone, so a clip applies to any skeleton whose paths match. A clip keeps its
 * bones sorted by id: add_curve maintains that order, and both find and the pose blend rely on it.
 */
#include "quarn/engine/scene/animation_clip.hpp"

#include <algorithm>

namespace quarn::engine::scene {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

std::uint64_t mix(std::uint64_t h, std::string_view bytes) {
  // Reading bytes as unsigned keeps characters above 127 from sign-extending into the upper bits
  // of the hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime;
  }
  return h;
}

glm::quat as_quat(glm::vec4 v) { return glm::quat(v.w, v.x, v.y, v.z); }
glm::vec4 as_vec4(glm::quat q) { return {q.x, q.y, q.z, q.w}; }

glm::vec4 normalized_rotation(glm::vec4 v) {
  const float len = glm::length(v);
  return len > 0.0f ? v / len : glm::vec4(0, 0, 0, 1);
}

}  // namespace

AnimationTargetId root_target_id(std::string_view name) { return {mix(kFnvOffset, name)}; }

AnimationTargetId child_target_id(AnimationTargetId parent, std::string_view name) {
  // Hashing goes on from the parent's value, so root "a" with child "b" gives the hash of "a/b".
  // The slash keeps "ab" + "c" apart from "a" + "bc".
  return {mix(mix(parent.value, "/"), name)};
}

AnimationTargetId target_id_from_names(std::span<const std::string_view> names) {
  if (names.empty()) return {};
  AnimationTargetId id = root_target_id(names.front());
  for (std::size_t i = 1; i < names.size(); ++i) id = child_target_id(id, names[i]);
  return id;
}

glm::vec4 sample_curve(const AnimationCurve& c, float t) {
  const std::size_t n = c.times.size();
  const bool cubic = c.interpolation == Interpolation::CubicSpline;
  // Cubic curves store three values per key, in the order in-tangent, value, out-tangent, so the
  // value of key 2 sits at index 7.
  auto value = [&](std::size_t key) { return cubic ? c.values[key * 3 + 1] : c.values[key]; };
  if (n == 0) return c.property == AnimatedProperty::Rotation ? glm::vec4(0, 0, 0, 1) : glm::vec4(0);
  // NaN times fall to the first key.
  if (!(t > c.times.front())) return value(0);
  if (t >= c.times.back()) return value(n - 1);
  // The two early returns leave t strictly between the ends, so k + 1 is a valid key. For times 0,
  // 1, 3 and t = 2, upper_bound finds index 2 and k is 1, which gives s = (2 - 1) / 2 = 0.5.
  const auto k = static_cast<std::size_t>(std::upper_bound(c.times.begin(), c.times.end(), t) - c.times.begin()) - 1;
  const float t0 = c.times[k];
  const float td = c.times[k + 1] - t0;
  if (c.interpolation == Interpolation::Step) return value(k);
  if (td <= 0.0f) return value(k + 1);
  const float s = (t - t0) / td;
  if (cubic) {
    const glm::vec4 p0 = c.values[k * 3 + 1];
    const glm::vec4 m0 = td * c.values[k * 3 + 2];
    const glm::vec4 p1 = c.values[(k + 1) * 3 + 1];
    const glm::vec4 m1 = td * c.values[(k + 1) * 3];
    const float s2 = s * s;
    const float s3 = s2 * s;
    // Cubic Hermite blend, with tangents scaled by the key spacing above because they are stored
    // per second. At s = 0.5 it is 0.5 p0 + 0.125 m0 + 0.5 p1 - 0.125 m1. Components are blended
    // separately, so a rotation has to be normalised afterwards.
    const glm::vec4 v = (2 * s3 - 3 * s2 + 1) * p0 + (s3 - 2 * s2 + s) * m0 + (-2 * s3 + 3 * s2) * p1 + (s3 - s2) * m1;
    return c.property == AnimatedProperty::Rotation ? normalized_rotation(v) : v;
  }
  if (c.property == AnimatedProperty::Rotation) {
    return as_vec4(glm::slerp(as_quat(c.values[k]), as_quat(c.values[k + 1]), s));
  }
  return glm::mix(c.values[k], c.values[k + 1], s);
}

const BoneCurves* AnimationClip::find(AnimationTargetId target) const {
  auto it = std::lower_bound(bones.begin(), bones.end(), target,
                             [](const BoneCurves& b, AnimationTargetId id) { return b.target < id; });
  return it != bones.end() && it->target == target ? &*it : nullptr;
}

void AnimationClip::add_curve(AnimationTargetId target, AnimationCurve curve) {
  auto it = std::lower_bound(bones.begin(), bones.end(), target,
                             [](const BoneCurves& b, AnimationTargetId id) { return b.target < id; });
  // Curves for one target share an entry, and a new entry goes in at its sorted place. Inserting
  // in ascending target order appends, which avoids shifting the later entries.
  if (it == bones.end() || it->target != target) it = bones.insert(it, BoneCurves{target, {}});
  if (!curve.times.empty()) duration = std::max(duration, curve.times.back());
  it->curves.push_back(std::move(curve));
}

}  // namespace quarn::engine::scene
