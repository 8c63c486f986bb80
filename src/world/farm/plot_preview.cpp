/*
 * Supplies what the composite editor needs to show a ground part as a painted plot: one shared
 * quad made before start-up, and a material per part whose rectangle comes from the same
 * conversion and surface table as the terrain's plots.
 */
#include "world/farm/plot_preview.hpp"

#include "quarn/core/log.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::farm {

namespace {

void setup_plot_quad(engine::World& w) {
  PlotQuad quad;
  if (auto* ctx = w.get_resource_mut<engine::render::RenderContext>(); ctx && ctx->renderer) {
    if (auto id = ctx->add_mesh(engine::render::make_plane(1.0f), true)) {
      quad.mesh = *id;
    } else {
      core::log("farm")->error("quadrato delle anteprime non creato: {}", id.error().what());
    }
  }
  // Inserted even when no mesh was made, so readers find the resource and must check the id.
  w.insert_resource(quad);
}

}  // namespace

bool PlotPreviewExt::bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds&) const {
  out = {engine::render::uniform_binding(100, rect)};
  return true;
}

PlotPreviewMaterial plot_preview_material(const engine::GlobalTransform& part, const core::GroundRect& ground) {
  PlotPreviewMaterial m;
  m.extension.rect = field_rect_from_transform(part, ground);
  return m;
}

void FarmPreviewPlugin::build(engine::App& app) const {
  app.add_plugins(material::MaterialPlugin<PlotPreviewExt>{});
  app.add_systems(engine::PreStartup, setup_plot_quad);
}

}  // namespace quarn::plugins::farm
