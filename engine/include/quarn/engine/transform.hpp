#pragma once
// Local and global transforms and the visibility that children inherit.
//
// Translations are double precision: planet-scale positions (radius ~12,742 with
// sub-unit detail) lose too much in float. Rotation and scale stay float.
// `GlobalTransform` and `InheritedVisibility` are computed in `PostUpdate` (set
// TransformSystems) from the hierarchy, for the subtrees below what changed since
// the last pass (a transform or visibility, a parent link); inserting `Transform`
// or `Visibility` adds the computed component when missing. A child of an entity
// without a transform is placed as a root; one under a plain entity (no
// visibility of its own) inherits through it, and a plain root passes "visible".

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "quarn/engine/world.hpp"

namespace quarn::engine {

class App;

struct Transform {
  glm::dvec3 translation{0.0};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};

  static Transform from_translation(glm::dvec3 t) { return {t, {1.0f, 0.0f, 0.0f, 0.0f}, glm::vec3(1.0f)}; }
  static Transform from_xyz(double x, double y, double z) { return from_translation({x, y, z}); }
  static Transform from_rotation(glm::quat r) { return {glm::dvec3(0.0), r, glm::vec3(1.0f)}; }
  static Transform from_scale(glm::vec3 s) { return {glm::dvec3(0.0), {1.0f, 0.0f, 0.0f, 0.0f}, s}; }
  Transform with_rotation(glm::quat r) const { Transform t = *this; t.rotation = r; return t; }
  Transform with_scale(glm::vec3 s) const { Transform t = *this; t.scale = s; return t; }
  // Rotates so that -Z points at target, with +Y as close to `up` as possible.
  Transform looking_at(glm::dvec3 target, glm::dvec3 up) const;

  glm::dmat4 compute_matrix() const;
  glm::vec3 forward() const { return rotation * glm::vec3(0, 0, -1); }
  glm::vec3 right() const { return rotation * glm::vec3(1, 0, 0); }
  glm::vec3 up() const { return rotation * glm::vec3(0, 1, 0); }
  bool operator==(const Transform&) const = default;
};

// An affine transform in double precision: world = basis * local + translation.
struct GlobalTransform {
  glm::dmat3 basis{1.0};
  glm::dvec3 translation{0.0};

  static GlobalTransform from(const Transform& t);
  // This (a parent) followed by a child's local transform.
  GlobalTransform mul(const Transform& local) const;
  glm::dvec3 transform_point(glm::dvec3 p) const { return basis * p + translation; }
  glm::dmat4 compute_matrix() const;
  // A float matrix for drawing near `origin` (camera-relative rendering).
  glm::mat4 matrix_relative_to(glm::dvec3 origin) const;
  // Decomposition into translation, rotation and scale (no shear assumed).
  Transform to_transform() const;
  glm::dvec3 forward() const { return glm::normalize(basis * glm::dvec3(0, 0, -1)); }
  glm::dvec3 right() const { return glm::normalize(basis * glm::dvec3(1, 0, 0)); }
  glm::dvec3 up() const { return glm::normalize(basis * glm::dvec3(0, 1, 0)); }
  bool operator==(const GlobalTransform&) const = default;
};

enum class Visibility : std::uint8_t {
  Inherited,  // as the parent; visible for a root
  Visible,    // visible whatever the parent
  Hidden,
};

struct InheritedVisibility {
  bool visible = false;
  bool operator==(const InheritedVisibility&) const = default;
};

template <>
struct ComponentRequires<Transform> {
  using type = RequiredComponents<GlobalTransform>;
};
template <>
struct ComponentRequires<Visibility> {
  using type = RequiredComponents<InheritedVisibility>;
};

struct TransformSystems {};

// Hierarchy, transform propagation and inherited visibility.
struct TransformPlugin {
  void build(App& app) const;
};

// One pass over the hierarchy; exposed for tests and tools that step by hand.
void propagate_transforms(World& world);
void propagate_visibility(World& world);

}  // namespace quarn::engine
