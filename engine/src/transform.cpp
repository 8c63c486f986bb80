#include "quarn/engine/transform.hpp"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "quarn/engine/app.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/system.hpp"

namespace quarn::engine {

Transform Transform::looking_at(glm::dvec3 target, glm::dvec3 up_hint) const {
  const glm::dvec3 f = glm::normalize(target - translation);
  glm::dvec3 r = glm::cross(f, up_hint);
  if (glm::dot(r, r) < 1e-24) r = glm::cross(f, glm::abs(f.y) < 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0));
  r = glm::normalize(r);
  const glm::dvec3 u = glm::cross(r, f);
  const glm::dmat3 m(r, u, -f);
  Transform t = *this;
  t.rotation = glm::quat(glm::quat_cast(glm::mat3(m)));
  return t;
}

glm::dmat4 Transform::compute_matrix() const {
  return GlobalTransform::from(*this).compute_matrix();
}

GlobalTransform GlobalTransform::from(const Transform& t) {
  const glm::dmat3 r = glm::dmat3(glm::mat3_cast(t.rotation));
  GlobalTransform g;
  g.basis = glm::dmat3(r[0] * double(t.scale.x), r[1] * double(t.scale.y), r[2] * double(t.scale.z));
  g.translation = t.translation;
  return g;
}

GlobalTransform GlobalTransform::mul(const Transform& local) const {
  const GlobalTransform l = from(local);
  return {basis * l.basis, basis * l.translation + translation};
}

glm::dmat4 GlobalTransform::compute_matrix() const {
  glm::dmat4 m(basis);
  m[3] = glm::dvec4(translation, 1.0);
  return m;
}

glm::mat4 GlobalTransform::matrix_relative_to(glm::dvec3 origin) const {
  glm::mat4 m{glm::mat3(basis)};
  m[3] = glm::vec4(glm::vec3(translation - origin), 1.0f);
  return m;
}

Transform GlobalTransform::to_transform() const {
  glm::dvec3 s(glm::length(basis[0]), glm::length(basis[1]), glm::length(basis[2]));
  if (glm::determinant(basis) < 0) s.x = -s.x;
  glm::dmat3 r(basis[0] / (s.x == 0 ? 1 : s.x), basis[1] / (s.y == 0 ? 1 : s.y), basis[2] / (s.z == 0 ? 1 : s.z));
  return {translation, glm::normalize(glm::quat(glm::quat_cast(glm::mat3(r)))), glm::vec3(s)};
}

namespace {

using TransformNodes = Query<Ref<Transform>, Mut<GlobalTransform>, Opt<Children>, Ref<Parent>>;

// A subtree is recomputed only below a change (its own Transform, a new
// GlobalTransform, a new parent, or a recomputed parent), so a still forest
// costs one check per entity.
void propagate_down(TransformNodes& nodes, const Children* kids, const GlobalTransform& parent, bool parent_dirty) {
  if (!kids) return;
  for (const Entity child : kids->entities) {
    auto item = nodes.get(child);
    if (!item) continue;
    auto [local, global, grandchildren, link] = *item;
    const bool dirty = parent_dirty || local.is_changed() || global.is_added() || link.is_changed();
    const GlobalTransform g = dirty ? parent.mul(*local) : global.read();
    if (dirty) global.set_if_neq(g);
    propagate_down(nodes, grandchildren, g, dirty);
  }
}

void propagate_transforms_system(Query<Entity, Ref<Transform>, Mut<GlobalTransform>, Opt<Children>, Without<Parent>> roots,
                                 TransformNodes nodes, RemovedComponents<Parent> orphaned) {
  for (auto [e, local, global, kids] : roots) {
    const bool dirty = local.is_changed() || global.is_added() ||
                       std::find(orphaned.begin(), orphaned.end(), e) != orphaned.end();
    const GlobalTransform g = dirty ? GlobalTransform::from(*local) : global.read();
    if (dirty) global.set_if_neq(g);
    propagate_down(nodes, kids, g, dirty);
  }
}

using VisibilityNodes = Query<Opt<Visibility>, Opt<Mut<InheritedVisibility>>, Opt<Children>, With<Parent>>;

bool inherit(const Visibility* own, bool parent_visible) {
  if (!own || *own == Visibility::Inherited) return parent_visible;
  return *own == Visibility::Visible;
}

void visibility_down(VisibilityNodes& nodes, const Children* kids, bool parent_visible) {
  if (!kids) return;
  for (const Entity child : kids->entities) {
    auto item = nodes.get(child);
    if (!item) continue;
    auto [own, inherited, grandchildren] = *item;
    const bool visible = inherit(own, parent_visible);
    if (inherited) inherited.set_if_neq(InheritedVisibility{visible});
    visibility_down(nodes, grandchildren, visible);
  }
}

void propagate_visibility_system(Query<Opt<Visibility>, Opt<Mut<InheritedVisibility>>, Opt<Children>, Without<Parent>> roots,
                                 VisibilityNodes nodes) {
  for (auto [own, inherited, kids] : roots) {
    if (!own && !inherited) continue;
    const bool visible = inherit(own, true);
    if (inherited) inherited.set_if_neq(InheritedVisibility{visible});
    visibility_down(nodes, kids, visible);
  }
}

}  // namespace

void propagate_transforms(World& world) {
  propagate_transforms_system(world.query<Entity, Ref<Transform>, Mut<GlobalTransform>, Opt<Children>, Without<Parent>>(),
                              world.query<Ref<Transform>, Mut<GlobalTransform>, Opt<Children>, Ref<Parent>>(),
                              RemovedComponents<Parent>(world.removed_since<Parent>(world.last_change_tick())));
}

void propagate_visibility(World& world) {
  propagate_visibility_system(world.query<Opt<Visibility>, Opt<Mut<InheritedVisibility>>, Opt<Children>, Without<Parent>>(),
                              world.query<Opt<Visibility>, Opt<Mut<InheritedVisibility>>, Opt<Children>, With<Parent>>());
}

void TransformPlugin::build(App& app) const {
  app.add_systems(PostUpdate, systems(propagate_transforms_system, propagate_visibility_system).in_set<TransformSystems>());
}

}  // namespace quarn::engine
