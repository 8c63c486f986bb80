// The UI's and the developer GUI's draw data for the frame, with their
// textures uploaded (or brought up to date) as renderer images.
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/render/scene.hpp"
#include "quarn/engine/render/ui_layers.hpp"

namespace quarn::engine::render {
namespace {

std::vector<std::optional<ImageId>> resolve(World& world, const std::vector<Handle<Image>>& handles) {
  std::vector<std::optional<ImageId>> out(handles.size());
  auto* ctx = world.get_resource_mut<RenderContext>();
  const auto* assets = world.get_resource<Assets<Image>>();
  if (!ctx || !assets) return out;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (auto id = ctx->image(*assets, handles[i])) out[i] = *id;  // not loaded yet: drawn once it is
  }
  return out;
}

}  // namespace

void extract_ui_layers(World& world, Scene& scene) {
  scene.ui.list = ui::build_ui_draw_list(world);
  scene.ui.textures = resolve(world, scene.ui.list.textures);
  if (const auto* gui = world.get_resource<ui::ImGuiFrame>()) {
    scene.gui.frame = *gui;
  } else {
    scene.gui.frame = {};
  }
  scene.gui.textures = resolve(world, scene.gui.frame.textures);
}

}  // namespace quarn::engine::render
