/*
 * Holds the transform math and the two passes that push transforms and visibility down the entity
 * hierarchy. Each pass gathers changed, newly added, relinked and orphaned entities in a
 * DirtyRoots, picks the topmost ones, and recomputes their subtrees from the parent's current
 * value. The passes run as systems in PostUpdate, or directly on a World through the two public
 * functions. Positions are kept in double precision and narrowed to float only relative to an
 * origin.
 */
#include "quarn/engine/transform.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "quarn/engine/app.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/system.hpp"

namespace quarn::engine {

// Builds a rotation whose local -Z points at target. The target must differ from translation,
// since a zero vector cannot be normalized.
Transform Transform::looking_at(glm::dvec3 target, glm::dvec3 up_hint) const {
  const glm::dvec3 f = glm::normalize(target - translation);
  glm::dvec3 r = glm::cross(f, up_hint);
  // An up hint parallel to the view direction gives a zero cross product, so another axis is
  // substituted. Looking straight down with a Y hint, f.y is -1, so X is used.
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
  // Scaling the columns applies scale before rotation.
  g.basis = glm::dmat3(r[0] * double(t.scale.x), r[1] * double(t.scale.y), r[2] * double(t.scale.z));
  g.translation = t.translation;
  return g;
}

GlobalTransform GlobalTransform::mul(const Transform& local) const {
  const GlobalTransform l = from(local);
  // Keeping a full 3x3 basis preserves the shear that arises when a rotated child sits under a
  // non-uniformly scaled parent.
  return {basis * l.basis, basis * l.translation + translation};
}

glm::dmat4 GlobalTransform::compute_matrix() const {
  glm::dmat4 m(basis);
  m[3] = glm::dvec4(translation, 1.0);
  return m;
}

glm::mat4 GlobalTransform::matrix_relative_to(glm::dvec3 origin) const {
  glm::mat4 m{glm::mat3(basis)};
  // The subtraction must happen in double, before narrowing. For x = 10000000.25 and origin
  // 10000000 it yields 0.25; a float at that size has a spacing of 1 and would lose the fraction.
  m[3] = glm::vec4(glm::vec3(translation - origin), 1.0f);
  return m;
}

// Recovers scale from the column lengths and rotation from the normalized columns. Shear cannot be
// represented in a Transform and is lost.
Transform GlobalTransform::to_transform() const {
  glm::dvec3 s(glm::length(basis[0]), glm::length(basis[1]), glm::length(basis[2]));
  // A negative determinant means a mirrored basis, which no quaternion can express, so the flip is
  // put on x. A scale of (1, -1, 1) therefore returns as (-1, 1, 1) with a half turn about Z.
  if (glm::determinant(basis) < 0) s.x = -s.x;
  // A column of zero length is divided by 1 to avoid NaN.
  glm::dmat3 r(basis[0] / (s.x == 0 ? 1 : s.x), basis[1] / (s.y == 0 ? 1 : s.y), basis[2] / (s.z == 0 ? 1 : s.z));
  return {translation, glm::normalize(glm::quat(glm::quat_cast(glm::mat3(r)))), glm::vec3(s)};
}

namespace {

// Entities whose inputs changed since the last pass are collected as dirty; each
// one with no dirty ancestor then has its whole subtree recomputed. Nothing else
// is visited, so a still scene costs the scans of the change filters.
class DirtyRoots {
 public:
  void clear() {
    // Unsets only the bits of listed entities, so the cost follows the last pass and not the size
    // of marks_. It must run before dirty_ is emptied.
    for (const Entity e : dirty_) marks_[e.index / 64] &= ~bit(e);
    dirty_.clear();
  }
  void add(Entity e) {
    if (e.index / 64 >= marks_.size()) marks_.resize(e.index / 64 + 1, 0);
    // An entity matching several filters is listed once, so its subtree is not recomputed twice.
    if (marks_[e.index / 64] & bit(e)) return;
    marks_[e.index / 64] |= bit(e);
    dirty_.push_back(e);
  }
  template <typename... Filter>
  void add_all(Query<Entity, Filter...>& q) {
    for (const Entity e : q) add(e);
  }
  // Calls f(e) for each dirty entity none of whose ancestors is dirty.
  template <typename F>
  void for_each_topmost(Query<Parent>& parents, F&& f) const {
    for (const Entity e : dirty_) {
      bool covered = false;
      // Climbs the Parent links until it meets a marked ancestor or an entity without a Parent.
      for (const Parent* p = parents.get(e); p && !covered; p = parents.get(p->entity)) covered = marked(p->entity);
      if (!covered) f(e);
    }
  }

 private:
  // Index 130 lives in word 2, bit 2.
  static std::uint64_t bit(Entity e) { return std::uint64_t{1} << (e.index % 64); }
  // The size check matters because an ancestor's index may lie beyond any entity added so far.
  bool marked(Entity e) const { return e.index / 64 < marks_.size() && (marks_[e.index / 64] & bit(e)) != 0; }

  std::vector<Entity> dirty_;
  std::vector<std::uint64_t> marks_;  // by entity index: in dirty_
};

using TransformNodes = Query<Ref<Transform>, Mut<GlobalTransform>, Opt<Children>>;

void recompute_transform(TransformNodes& nodes, Entity e, const GlobalTransform* parent) {
  auto item = nodes.get(e);
  if (!item) return;  // no transform here: the chain stops
  auto [local, global, kids] = *item;
  const GlobalTransform g = parent ? parent->mul(*local) : GlobalTransform::from(*local);
  global.set_if_neq(g);
  if (!kids) return;
  // Descends even when g equals the old value: a dirty descendant was skipped as covered by its
  // ancestor, so this walk is its only update.
  for (const Entity c : kids->entities) recompute_transform(nodes, c, &g);
}

void propagate_transforms_impl(Query<Entity, Changed<Transform>> moved, Query<Entity, Added<GlobalTransform>> fresh,
                               Query<Entity, Changed<Parent>> relinked, const RemovedComponents<Parent>& orphaned,
                               Query<Parent> parents, TransformNodes nodes, DirtyRoots& d) {
  // The system passes the same scratch on every run, so the previous run's marks must go first.
  d.clear();
  d.add_all(moved);
  d.add_all(fresh);
  d.add_all(relinked);
  // An entity that lost its Parent no longer matches Changed<Parent>, yet must be recomputed as a
  // root.
  for (const Entity e : orphaned) {
    if (nodes.contains(e)) d.add(e);  // despawned ones are gone, and their index may be reused
  }
  d.for_each_topmost(parents, [&](Entity e) {
    // The parent is not dirty, nor any of its ancestors: its global transform is current.
    std::optional<GlobalTransform> parent;
    if (const Parent* p = parents.get(e)) {
      // A parent without transform components leaves this empty, and the entity is treated as a
      // root.
      if (auto item = nodes.get(p->entity)) parent = std::get<1>(*item).read();
    }
    recompute_transform(nodes, e, parent ? &*parent : nullptr);
  });
}

void propagate_transforms_system(Query<Entity, Changed<Transform>> moved, Query<Entity, Added<GlobalTransform>> fresh,
                                 Query<Entity, Changed<Parent>> relinked, RemovedComponents<Parent> orphaned,
                                 Query<Parent> parents, TransformNodes nodes, Local<DirtyRoots> scratch) {
  propagate_transforms_impl(moved, fresh, relinked, orphaned, parents, nodes, *scratch);
}

using VisibilityNodes = Query<Opt<Visibility>, Opt<Mut<InheritedVisibility>>, Opt<Children>>;

// An explicit Visible wins even under a hidden parent; a missing component counts as Inherited.
bool inherit(const Visibility* own, bool parent_visible) {
  if (!own || *own == Visibility::Inherited) return parent_visible;
  return *own == Visibility::Visible;
}

void recompute_visibility(VisibilityNodes& nodes, Entity e, bool parent_visible) {
  auto item = nodes.get(e);
  if (!item) return;
  auto [own, inherited, kids] = *item;
  const bool visible = inherit(own, parent_visible);
  // An entity without InheritedVisibility stores nothing but still hands its result to its
  // children, matching passed_down.
  if (inherited) inherited.set_if_neq(InheritedVisibility{visible});
  if (!kids) return;
  for (const Entity c : kids->entities) recompute_visibility(nodes, c, visible);
}

// What an entity passes to its children: its inherited visibility, or for one
// without (a plain grouping entity) what its own parent passes; a root passes visible.
bool passed_down(VisibilityNodes& nodes, Query<Parent>& parents, Entity e) {
  for (;;) {
    if (auto item = nodes.get(e)) {
      if (const auto& inherited = std::get<1>(*item)) return inherited.read().visible;
    }
    const Parent* p = parents.get(e);
    if (!p) return true;
    e = p->entity;
  }
}

void propagate_visibility_impl(Query<Entity, Changed<Visibility>> changed, Query<Entity, Added<InheritedVisibility>> fresh,
                               Query<Entity, Changed<Parent>> relinked, const RemovedComponents<Parent>& orphaned,
                               Query<Parent> parents, VisibilityNodes nodes, DirtyRoots& d) {
  d.clear();
  d.add_all(changed);
  d.add_all(fresh);
  d.add_all(relinked);
  for (const Entity e : orphaned) {
    if (nodes.contains(e)) d.add(e);
  }
  d.for_each_topmost(parents, [&](Entity e) {
    const Parent* p = parents.get(e);
    recompute_visibility(nodes, e, p ? passed_down(nodes, parents, p->entity) : true);
  });
}

void propagate_visibility_system(Query<Entity, Changed<Visibility>> changed, Query<Entity, Added<InheritedVisibility>> fresh,
                                 Query<Entity, Changed<Parent>> relinked, RemovedComponents<Parent> orphaned,
                                 Query<Parent> parents, VisibilityNodes nodes, Local<DirtyRoots> scratch) {
  propagate_visibility_impl(changed, fresh, relinked, orphaned, parents, nodes, *scratch);
}

}  // namespace

// Runs one pass outside the schedule with a temporary scratch, taking Parent removals since the
// world's last change tick.
void propagate_transforms(World& world) {
  DirtyRoots scratch;
  propagate_transforms_impl(world.query<Entity, Changed<Transform>>(), world.query<Entity, Added<GlobalTransform>>(),
                            world.query<Entity, Changed<Parent>>(),
                            RemovedComponents<Parent>(world.removed_since<Parent>(world.last_change_tick())),
                            world.query<Parent>(), world.query<Ref<Transform>, Mut<GlobalTransform>, Opt<Children>>(),
                            scratch);
}

void propagate_visibility(World& world) {
  DirtyRoots scratch;
  propagate_visibility_impl(world.query<Entity, Changed<Visibility>>(), world.query<Entity, Added<InheritedVisibility>>(),
                            world.query<Entity, Changed<Parent>>(),
                            RemovedComponents<Parent>(world.removed_since<Parent>(world.last_change_tick())),
                            world.query<Parent>(), world.query<Opt<Visibility>, Opt<Mut<InheritedVisibility>>, Opt<Children>>(),
                            scratch);
}

void TransformPlugin::build(App& app) const {
  // Sharing one set lets other systems be ordered against both passes at once.
  app.add_systems(PostUpdate, systems(propagate_transforms_system, propagate_visibility_system).in_set<TransformSystems>());
}

}  // namespace quarn::engine
