/*
 * Finds what a world-space ray hits first, and builds such rays from a camera and a viewport
 * point. Both casts gather candidate entities in their own way and hand each to ray_hit_entity(),
 * which moves the ray into mesh space, tests the bounding box and then the triangles, and converts
 * the hit back. The nearest distance so far is passed along, so farther entities drop out early.
 * Mesh data comes from the RenderContext resource; without it nothing is hit.
 */
#include "quarn/engine/render/picking.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::engine::render {

// Slab test: intersects the ray's entry and exit intervals over the three axes. From x = -5 along
// +1, a box spanning 2 to 4 gives 7 to 9. Starting t_min at 0 drops boxes behind the origin and
// returns 0 when the origin is inside. A flat box can still be hit, as equal ends pass.
std::optional<double> ray_aabb(const RayD& ray, const Aabb& box) {
  double t_min = 0.0;
  double t_max = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a) {
    double o = ray.origin[a], d = ray.direction[a];
    double lo = box.min[a], hi = box.max[a];
    // A ray parallel to the slab never crosses its planes, so the origin alone decides; dividing
    // could give 0/0 for an origin on a plane.
    if (std::abs(d) < 1e-300) {
      if (o < lo || o > hi) return std::nullopt;
      continue;
    }
    double t1 = (lo - o) / d, t2 = (hi - o) / d;
    if (t1 > t2) std::swap(t1, t2);
    t_min = std::max(t_min, t1);
    t_max = std::min(t_max, t2);
    if (t_min > t_max) return std::nullopt;
  }
  return t_min;
}

// Returns the nearest triangle hit, with the distance counted in lengths of ray.direction. It
// needs indexed triangles; leftover indices that do not fill a triangle are ignored, and so are
// triangles with an index past the vertices.
std::optional<MeshHit> ray_mesh(const RayD& ray, const MeshData& mesh) {
  if (mesh.topology != Topology::Triangles) return std::nullopt;
  std::optional<MeshHit> best;
  const auto& v = mesh.vertices;
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    std::uint32_t ia = mesh.indices[i], ib = mesh.indices[i + 1], ic = mesh.indices[i + 2];
    if (ia >= v.size() || ib >= v.size() || ic >= v.size()) continue;
    glm::dvec3 a(v[ia].position), b(v[ib].position), c(v[ic].position);
    // Moller-Trumbore, both faces.
    glm::dvec3 e1 = b - a, e2 = c - a;
    glm::dvec3 p = glm::cross(ray.direction, e2);
    double det = glm::dot(e1, p);
    // A determinant near zero means the ray runs along the triangle's plane or the triangle has
    // almost no area, and 1 / det would blow up.
    if (std::abs(det) < 1e-14) continue;
    double inv = 1.0 / det;
    glm::dvec3 s = ray.origin - a;
    double u = glm::dot(s, p) * inv;
    if (u < 0.0 || u > 1.0) continue;
    glm::dvec3 q = glm::cross(s, e1);
    double w = glm::dot(ray.direction, q) * inv;
    if (w < 0.0 || u + w > 1.0) continue;
    double t = glm::dot(e2, q) * inv;
    // On equal distances the earlier triangle stays.
    if (t < 0.0 || (best && t >= best->distance)) continue;
    glm::dvec3 n = glm::normalize(glm::cross(e1, e2));
    // Both faces count as hits, so the normal is turned to face the ray's origin.
    if (glm::dot(n, ray.direction) > 0.0) n = -n;
    best = MeshHit{t, n};
  }
  return best;
}

std::optional<RayHit> ray_hit_entity(const RenderContext& ctx, const RayD& ray, Entity e, const Mesh3d& mesh,
                                     const GlobalTransform& at, std::optional<double> nearer_than) {
  const MeshData* data = ctx.cpu_mesh(mesh.id);
  if (!data || data->indices.empty()) return std::nullopt;
  glm::dmat4 model = at.compute_matrix();
  glm::dmat4 inv = glm::inverse(model);
  // w = 1 lets the origin take the translation, w = 0 keeps it out of the direction.
  RayD local{glm::dvec3(inv * glm::dvec4(ray.origin, 1.0)), glm::dvec3(inv * glm::dvec4(ray.direction, 0.0))};
  // With a model scaled by 2, a unit world direction becomes 0.5 long in mesh space; a local hit
  // at 3 is then 3 / 0.5 = 6 in the world.
  double scale = glm::length(local.direction);
  // Written as a negated comparison so that NaN from a matrix without an inverse is rejected too.
  if (!(scale > 0.0) || !std::isfinite(scale)) return std::nullopt;
  local.direction /= scale;
  // The box distance is a lower bound for any triangle inside, so a box beyond the best hit saves
  // the walk over the triangles.
  auto box_t = ray_aabb(local, data->aabb);
  // Local distances are world distances times `scale` along this ray.
  if (!box_t || (nearer_than && *box_t / scale >= *nearer_than)) return std::nullopt;
  auto hit = ray_mesh(local, *data);
  if (!hit) return std::nullopt;
  double dist = hit->distance / scale;
  if (nearer_than && dist >= *nearer_than) return std::nullopt;
  glm::dvec3 local_point = local.origin + local.direction * hit->distance;
  // Normals need the inverse transpose: under uneven scale the plain matrix would tilt them off
  // the surface. This form also keeps the normal facing the ray.
  glm::dvec3 n = glm::normalize(glm::transpose(glm::dmat3(inv)) * hit->normal);
  return RayHit{e, dist, glm::dvec3(model * glm::dvec4(local_point, 1.0)), n};
}

std::optional<RayHit> cast_ray(World& world, const RayD& ray, const std::function<bool(Entity)>& filter) {
  const auto* ctx = world.get_resource<RenderContext>();
  if (!ctx) return std::nullopt;
  std::optional<RayHit> best;
  for (auto [e, mesh, gt, vis] :
       world.query<Entity, Mesh3d, GlobalTransform, Opt<InheritedVisibility>, Without<NotPickable>>()) {
    // An entity without the visibility component counts as visible.
    if (vis && !vis->visible) continue;
    // The filter runs before any matrix work: callers that want a few entities
    // out of a whole planet of meshes pay little for the rest.
    if (filter && !filter(e)) continue;
    auto hit = ray_hit_entity(*ctx, ray, e, mesh, gt, best ? std::optional(best->distance) : std::nullopt);
    if (hit) best = hit;
  }
  return best;
}

// Walks the trees below `roots` with an explicit stack. The roots select the candidates here, so
// NotPickable is not consulted.
std::optional<RayHit> cast_ray_under(World& world, const RayD& ray, std::span<const Entity> roots) {
  const auto* ctx = world.get_resource<RenderContext>();
  if (!ctx) return std::nullopt;
  std::optional<RayHit> best;
  std::vector<Entity> stack(roots.begin(), roots.end());
  while (!stack.empty()) {
    const Entity e = stack.back();
    stack.pop_back();
    if (!world.alive(e)) continue;
    if (const auto* vis = world.get<InheritedVisibility>(e); vis && !vis->visible) continue;  // nor its children
    // Children are pushed before the mesh check, so a group entity without a mesh still leads to
    // the meshes below it.
    if (const auto* kids = world.get<Children>(e)) stack.insert(stack.end(), kids->entities.begin(), kids->entities.end());
    const auto* mesh = world.get<Mesh3d>(e);
    const auto* gt = world.get<GlobalTransform>(e);
    if (!mesh || !gt) continue;
    auto hit = ray_hit_entity(*ctx, ray, e, *mesh, *gt, best ? std::optional(best->distance) : std::nullopt);
    if (hit) best = hit;
  }
  return best;
}

namespace {

std::optional<RayD> ray_of(const Camera3d& cam, const GlobalTransform& gt, glm::vec2 viewport_size, glm::vec2 point) {
  Camera c = cam.camera;
  // The matrix is taken relative to the camera's own position, so the unprojection works near zero
  // and keeps its precision far from the world origin. The position is added back in doubles
  // below.
  c.world_from_view = gt.matrix_relative_to(gt.translation);
  auto ray = viewport_to_world(c, viewport_size, point);
  if (!ray) return std::nullopt;
  return RayD{gt.translation + glm::dvec3(ray->origin), glm::normalize(glm::dvec3(ray->direction))};
}

}  // namespace

// Uses the first active camera the query yields. If its ray cannot be made the result is empty,
// and no other camera is tried.
std::optional<RayD> camera_ray(World& world, glm::vec2 viewport_size, glm::vec2 point) {
  for (auto [cam, gt] : world.query<Camera3d, GlobalTransform>()) {
    if (!cam.active) continue;
    return ray_of(cam, gt, viewport_size, point);
  }
  return std::nullopt;
}

// The named camera is used whether or not it is active.
std::optional<RayD> camera_ray(World& world, Entity camera, glm::vec2 viewport_size, glm::vec2 point) {
  const auto* cam = world.get<Camera3d>(camera);
  const auto* gt = world.get<GlobalTransform>(camera);
  if (!cam || !gt) return std::nullopt;
  return ray_of(*cam, *gt, viewport_size, point);
}

// The box is in mesh space, without the entity's transform; it is empty when the entity has no
// mesh or its CPU data is not held.
std::optional<Aabb> mesh_bounds(const World& world, Entity e) {
  const auto* mesh = world.get<Mesh3d>(e);
  const auto* ctx = world.get_resource<RenderContext>();
  if (!mesh || !ctx) return std::nullopt;
  const MeshData* data = ctx->cpu_mesh(mesh->id);
  if (!data) return std::nullopt;
  return data->aabb;
}

}  // namespace quarn::engine::render
