#pragma once
// The interface layers a frame draws over the 3D image: the game's UI, then
// the developer GUI. The render plugin fills them each frame from the UI's
// draw data, with each texture resolved to a renderer image.

#include <optional>
#include <vector>

#include "quarn/engine/render/handles.hpp"
#include "quarn/engine/ui/draw.hpp"
#include "quarn/engine/ui/imgui.hpp"

namespace quarn::engine {
class World;
}

namespace quarn::engine::render {

struct Scene;

struct UiLayer {
  ui::UiDrawList list;
  std::vector<std::optional<ImageId>> textures;  // one per list.textures; none while not uploaded
};

struct GuiLayer {
  ui::ImGuiFrame frame;
  std::vector<std::optional<ImageId>> textures;  // one per frame.textures
};

// Fills scene.ui and scene.gui from the world (empty without the UI plugins).
void extract_ui_layers(World& world, Scene& scene);

}  // namespace quarn::engine::render
