#pragma once
// CPU ray casts against meshes: nearest hit, boxes first, then triangles (both
// faces). The ECS form looks at visible mesh entities with a CPU mesh copy,
// leaves out those marked NotPickable and lets the caller filter the rest.

#include <functional>
#include <optional>
#include <span>

#include <glm/glm.hpp>

#include "quarn/engine/entity.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::engine::render {

struct RayD {
  glm::dvec3 origin{0.0};
  glm::dvec3 direction{0.0, 0.0, -1.0};  // unit length
};

// Distance along the ray to the box, entering or from inside; nothing on a miss.
std::optional<double> ray_aabb(const RayD& ray, const Aabb& box);

struct MeshHit {
  double distance = 0.0;
  glm::dvec3 normal{0.0};  // of the triangle, facing the ray's origin
};
// Nearest triangle hit of a ray given in the mesh's local space.
std::optional<MeshHit> ray_mesh(const RayD& ray, const MeshData& mesh);

// On a mesh entity: it neither reports hits nor hides what lies behind it
// (a ground disc under a scene, a studio set far from the view).
struct NotPickable {};

struct RayHit {
  Entity entity;
  double distance = 0.0;  // world units along the ray
  glm::dvec3 point{0.0};
  glm::dvec3 normal{0.0};
};

struct RenderContext;
struct Mesh3d;

// The hit of `ray` (world space) on one mesh entity placed at `at`, when it is
// nearer than `nearer_than`: the test cast_ray makes of every candidate, for
// callers that pick their candidates with their own query (visibility is
// theirs to check).
std::optional<RayHit> ray_hit_entity(const RenderContext& ctx, const RayD& ray, Entity e, const Mesh3d& mesh,
                                     const GlobalTransform& at, std::optional<double> nearer_than = std::nullopt);

// The nearest visible mesh entity hit by `ray` (world space) that `filter` accepts.
std::optional<RayHit> cast_ray(World& world, const RayD& ray, const std::function<bool(Entity)>& filter = {});

// The nearest visible mesh entity hit by `ray` among `roots` and their
// descendants: callers that look for a few kinds of object (buildings, rock
// patches) pay for their meshes only, not for every mesh of the planet.
std::optional<RayHit> cast_ray_under(World& world, const RayD& ray, std::span<const Entity> roots);

// The world-space ray through a point of the primary 3D camera's viewport
// (logical pixels from the top-left), when there is an active camera.
std::optional<RayD> camera_ray(World& world, glm::vec2 viewport_size, glm::vec2 point);
// The same through one camera's image: `point` from the top-left of the area
// the camera draws (its viewport, or its whole target), in the units of
// `viewport_size`. Nothing when the entity has no Camera3d or the point
// cannot be unprojected.
std::optional<RayD> camera_ray(World& world, Entity camera, glm::vec2 viewport_size, glm::vec2 point);

// The local bounding box of an entity's mesh, from the mesh's CPU copy;
// nothing for an entity without a mesh or a mesh uploaded for drawing only.
std::optional<Aabb> mesh_bounds(const World& world, Entity e);

}  // namespace quarn::engine::render
