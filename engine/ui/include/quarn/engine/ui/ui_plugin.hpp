#pragma once
// The UI plugin: layout, text, interaction and stacking of UI nodes.
//
// PreUpdate (after InputSystems): interaction and the hover map, then wheel
// scrolling of the hovered scroll container.
// PostUpdate (set UiSystems, after TransformSystems): texts shaped where their
// input changed, then the layout, only in frames where a node, a text's shape,
// the hierarchy, the viewport or a scroll position changed.

#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/layout.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/scroll.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::engine {
class App;
}

namespace quarn::engine::ui {

struct UiSystems {};

struct UiPlugin {
  // Load DejaVu Sans as the default and the fallback font (off in tests that
  // bring their own).
  bool default_font = true;
  void build(App& app) const;
};

// The viewport of the primary window (or of UiViewport set by hand when there
// is no window), scaled by UiScale.
UiViewport current_viewport(World& world);

}  // namespace quarn::engine::ui
