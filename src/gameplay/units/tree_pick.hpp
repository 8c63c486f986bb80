#pragma once
// The standing tree under the pointer, for wood-cutting orders: the pointer
// ray cast against tree meshes only, nearest hit first.

#include <cstdint>
#include <optional>

#include "world/trees/tree_assets.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/picking.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::units {

struct TreePicking {
  std::optional<engine::Res<engine::render::RenderContext>> render;
  engine::Query<engine::Entity, trees::Tree, engine::render::Mesh3d, engine::GlobalTransform,
                engine::Opt<engine::InheritedVisibility>>
      trees;
};

// The id of the nearest visible tree the ray meets, or none (no ray, no
// renderer, no tree hit).
std::optional<std::uint64_t> tree_under_cursor(TreePicking& pick, const std::optional<core::CameraRay>& ray);

}  // namespace quarn::plugins::units

namespace quarn::engine {
template <>
struct SystemParam<plugins::units::TreePicking>
    : ParamBundle<plugins::units::TreePicking, std::optional<Res<render::RenderContext>>,
                  Query<Entity, plugins::trees::Tree, render::Mesh3d, GlobalTransform, Opt<InheritedVisibility>>> {};
}  // namespace quarn::engine
