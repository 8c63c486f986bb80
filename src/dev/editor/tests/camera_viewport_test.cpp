/*
 * Feeds panel rectangles in GUI points, with a pixel scale, to viewport_for_rect and compares the
 * pixel viewport or nullopt it returns with a table.
 */
#include "dev/editor/camera_viewport.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quarn::plugins::editor {
namespace {

using engine::render::ViewRect;

TEST(EditorViewport, PanelRectangleToPhysicalViewport) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Rect rect;
    float scale;
    std::optional<ViewRect> want;
  };
  const glm::uvec2 window{1280, 720};
  // Origin and size are truncated separately: 996.2 - 219.6 = 776.6 gives a width of 776. Half a
  // point at scale 4 makes two pixels and is still refused, so the width in points counts too. A
  // left edge at -20 is clamped to 0 while the width stays 120.
  const Case cases[] = {
      {"the panel", {{219.6f, 48.3f}, {996.2f, 499.9f}}, 1.0f, ViewRect{{219, 48}, {776, 451}}},
      {"twice the pixels", {{100, 50}, {300, 150}}, 2.0f, ViewRect{{200, 100}, {400, 200}}},
      {"not drawn yet", {glm::vec2(inf), glm::vec2(-inf)}, 1.0f, std::nullopt},
      {"NaN", {{NAN, 0}, {10, 10}}, 1.0f, std::nullopt},
      {"under a point wide", {{10, 10}, {10.5f, 100}}, 4.0f, std::nullopt},
      {"under two pixels", {{10, 10}, {11.5f, 100}}, 1.0f, std::nullopt},
      {"past the window", {{1000, 0}, {1300, 100}}, 1.0f, std::nullopt},
      {"left of the window", {{-20, 0}, {100, 100}}, 1.0f, ViewRect{{0, 0}, {120, 100}}},
  };
  for (const Case& c : cases) EXPECT_EQ(viewport_for_rect(c.rect, c.scale, window), c.want) << c.what;
}

}  // namespace
}  // namespace quarn::plugins::editor
