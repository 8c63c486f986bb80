/*
 * Goes through the trees once, carrying the closest hit so far together with that tree's id.
 */
#include "gameplay/units/tree_pick.hpp"

namespace quarn::plugins::units {

std::optional<std::uint64_t> tree_under_cursor(TreePicking& pick, const std::optional<core::CameraRay>& ray) {
  if (!ray || !pick.render) return std::nullopt;
  const engine::render::RayD r{glm::dvec3(ray->origin), glm::normalize(glm::dvec3(ray->direction))};
  const engine::render::RenderContext& ctx = **pick.render;
  std::optional<engine::render::RayHit> best;
  std::uint64_t id = 0;
  for (auto [e, tree, mesh, at, vis] : pick.trees) {
    if (vis && !vis->visible) continue;
    // The best distance so far is passed in as the limit, so a returned hit replaces the old one
    // without a further comparison.
    auto hit = engine::render::ray_hit_entity(ctx, r, e, mesh, at, best ? std::optional(best->distance) : std::nullopt);
    if (!hit) continue;
    best = hit;
    id = tree.id;
  }
  if (!best) return std::nullopt;
  return id;
}

}  // namespace quarn::plugins::units
