#pragma once
// Ground parts shown as the plots the terrain will paint: each ground part's
// entity becomes the shared 1 x 1 quad (PlotQuad), scaled, turned and placed
// by the part's own transform, with a preview material of its own whose plot
// follows the part's global transform and ground settings. The material is
// held by the part, so it goes with it; the quad is shared and stays.

#include "kit/composite/composite_types.hpp"
#include "world/farm/plot_preview.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::plugins::editor {

// On a ground part that has its preview.
struct PlotPreview {
  engine::Handle<farm::PlotPreviewMaterial> material;
};

// The preview material of a ground part: its plot over a blended, fully rough
// base drawn slightly in front of the ground it lies on.
farm::PlotPreviewMaterial plot_material(const engine::GlobalTransform& part, const composite::CompositeGround& ground);

// Gives every ground part without a preview its quad and material (nothing
// until PlotQuad exists; a respawned part gets a fresh pair).
void attach_plot_previews(engine::World& world);
// Rewrites a preview's plot only when one of its values changed (a still
// scene leaves every material untouched).
void sync_plot_previews(engine::World& world);

}  // namespace quarn::plugins::editor
