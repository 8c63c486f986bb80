#pragma once
// FarmPreviewPlugin (the composite editor's): a ground part is shown as the
// plot the terrain will paint, a flat quad (PlotQuad, 1 x 1 facing +Y,
// scaled by the part's transform) with the standard material extended by
// PlotPreviewExt: one FieldRect at binding 100 (96 bytes), painted by
// "shaders/plot_preview.wgsl" with the terrain's own farm_surface_at.

#include <string_view>
#include <vector>

#include "kit/material/extended_material.hpp"
#include "world/farm/farm_plots.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/render/handles.hpp"

namespace quarn::plugins::farm {

struct PlotPreviewExt {
  FieldRect rect;

  static constexpr std::string_view kVertexShader = "";
  static constexpr std::string_view kFragmentShader = "shaders/plot_preview.wgsl";
  static constexpr bool kCastsShadows = false;  // paint on the ground
  bool bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds& images) const;
};
using PlotPreviewMaterial = material::ExtendedMaterial<PlotPreviewExt>;

// The quad every plot preview shares (invalid without a renderer).
struct PlotQuad {
  engine::render::MeshId mesh;
};

// A ground part's preview material: its plot from the part's own global
// transform and ground settings over a plain white base.
PlotPreviewMaterial plot_preview_material(const engine::GlobalTransform& part, const core::GroundRect& ground);

struct FarmPreviewPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::farm
