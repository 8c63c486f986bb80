#pragma once
// The HUD-sized fixture of the UI benchmarks: 12 panels of 31 nodes (372
// nodes, 120 texts) in a headless app, laid out once.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/ui/layout.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::bench {

using namespace quarn::engine;
using namespace quarn::engine::ui;

// The style of each part of a panel, kept here so that the peer builds the same tree.
inline constexpr int kPanels = 12;
inline constexpr int kRows = 10;
inline constexpr float kPanelW = 400.0f, kPanelH = 300.0f;
inline constexpr float kPadX = 11.5f, kPadY = 10.0f, kRowGap = 4.0f, kColumnGap = 8.0f, kChip = 24.0f;
inline constexpr float kFontSize = 12.0f;
inline const UiViewport kViewport{{1920.0f, 1080.0f}, 1.0f};

// A component the fixture made; its absence is a broken fixture.
template <typename T>
T& must(T* p) {
  if (!p) {
    std::fprintf(stderr, "ui_bench: a component of the fixture is missing\n");
    std::abort();
  }
  return *p;
}

struct Hud {
  App app;
  std::vector<Entity> roots;
  std::vector<Entity> texts;
  std::vector<std::string> values;

  Hud() {
    app.add_plugins(TimePlugin{}, TransformPlugin{});
    app.insert_resource(TimeUpdateStrategy::manual(1.0 / 60.0));
    Window window;
    window.resolution = {1920, 1080, 1.0f, std::nullopt};
    app.add_plugins(WindowPlugin{window, WindowBackend::Headless}, UiPlugin{});
    World& w = app.world();
    for (int panel = 0; panel < kPanels; ++panel) {
      Node root;
      root.position_type = PositionType::Absolute;
      root.left = px(static_cast<float>(panel % 4) * kPanelW);
      root.top = px(static_cast<float>(panel / 4) * kPanelH);
      root.flex_direction = FlexDirection::Column;
      root.padding = UiRect::axes(px(kPadX), px(kPadY));
      root.row_gap = px(kRowGap);
      const Entity r = w.spawn(root, BackgroundColor{Color::srgba(0.9f, 0.8f, 0.6f)});
      roots.push_back(r);
      for (int row = 0; row < kRows; ++row) {
        Node line;
        line.column_gap = px(kColumnGap);
        line.align_items = AlignItems::Center;
        const Entity l = w.spawn(line);
        w.set_parent(l, r);
        Node chip;
        chip.width = px(kChip);
        chip.height = px(kChip);
        const Entity c = w.spawn(chip, BackgroundColor{Color::srgba(0.72f, 0.5f, 0.16f)});
        w.set_parent(c, l);
        Text text;
        text.value = "Warehouse " + std::to_string(panel * kRows + row) + ": 120 wood, 40 stone";
        text.font_size = kFontSize;
        const Entity t = w.spawn(Node{}, text);
        w.set_parent(t, l);
        texts.push_back(t);
        values.push_back(text.value);
      }
    }
    app.update();
    app.update();
  }

  // The shaping of `value` for text `i` (the text is set back afterwards).
  ShapedText shaped(std::size_t i, const std::string& value) {
    World& w = app.world();
    must(w.get_mut<Text>(texts[i])).value = value;
    app.update();
    ShapedText out = must(w.get<TextLayoutInfo>(texts[i])).shaped;
    must(w.get_mut<Text>(texts[i])).value = values[i];
    app.update();
    return out;
  }
};

}  // namespace quarn::bench
