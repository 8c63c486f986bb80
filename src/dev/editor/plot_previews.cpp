#include "dev/editor/plot_previews.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "world/farm/farm_plots.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::editor {
namespace {

using farm::PlotPreviewMaterial;

// The settings of a ground part that its plot carries (the rest comes from its transform).
core::GroundRect settings_of(const composite::CompositeGround& ground) {
  core::GroundRect g;
  g.surface = ground.surface;
  g.edge_fade = ground.edge_fade;
  return g;
}

// Byte for byte: a value that compares unequal to itself (NaN) must not make
// the material look changed on every frame.
bool same_plot(const farm::FieldRect& a, const farm::FieldRect& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

PlotPreviewMaterial plot_material(const engine::GlobalTransform& part, const composite::CompositeGround& ground) {
  PlotPreviewMaterial m = farm::plot_preview_material(part, settings_of(ground));
  m.base.alpha_mode = engine::render::AlphaMode::Blend;
  m.base.perceptual_roughness = 1.0f;
  m.base.depth_bias = 1.0f;
  return m;
}

void attach_plot_previews(engine::World& world) {
  const auto* quad = world.get_resource<farm::PlotQuad>();
  if (!quad) return;  // made before the first frame; tried again until then
  const engine::render::MeshId mesh = quad->mesh;
  std::vector<std::pair<engine::Entity, PlotPreviewMaterial>> made;
  for (auto [e, ground, global] : world.query<engine::Entity, composite::CompositeGround, engine::GlobalTransform,
                                              engine::Without<PlotPreview>>())
    made.emplace_back(e, plot_material(global, ground));
  for (auto& [e, m] : made) {
    auto handle = material::add_material(world, std::move(m));
    const engine::render::MaterialId gpu = material::gpu_material(world, handle);
    world.insert(e, PlotPreview{std::move(handle)});
    if (mesh.valid()) world.insert(e, engine::render::Mesh3d{mesh});
    if (gpu.valid()) world.insert(e, engine::render::MeshMaterial3d{gpu});
  }
}

void sync_plot_previews(engine::World& world) {
  auto* assets = world.get_resource_mut<engine::Assets<PlotPreviewMaterial>>();
  if (!assets) return;
  std::vector<std::pair<engine::Entity, engine::render::MaterialId>> draw;
  for (auto [e, ground, global, preview, drawn] :
       world.query<engine::Entity, composite::CompositeGround, engine::GlobalTransform, PlotPreview,
                   engine::Opt<engine::render::MeshMaterial3d>>()) {
    const PlotPreviewMaterial* now = assets->get(preview.material);
    if (!now) continue;  // dropped from the assets: nothing to keep in step
    const farm::FieldRect want = farm::field_rect_from_transform(global, settings_of(ground));
    if (!same_plot(now->extension.rect, want)) {
      if (auto* m = assets->get_mut(preview.material)) m->extension.rect = want;
    }
    // The GPU material may come later than the part (made in PostUpdate).
    const engine::render::MaterialId gpu = material::gpu_material(world, preview.material);
    if (gpu.valid() && (!drawn || drawn->id != gpu)) draw.emplace_back(e, gpu);
  }
  for (auto [e, gpu] : draw) world.insert(e, engine::render::MeshMaterial3d{gpu});
}

}  // namespace quarn::plugins::editor
