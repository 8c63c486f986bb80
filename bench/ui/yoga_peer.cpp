// Yoga as a peer: the same HUD tree built with Yoga's public API, its texts
// measured by the same line breaking as ours (same sizes, same cost per
// measurement), laid out in full and again after one text changed.
//
// Two forms of the tree: the panels as absolutely positioned children of one
// window node (a Yoga user's natural tree: 373 nodes), or each panel its own
// root (as our panels are), where one changed text lays out that panel only.
// Yoga rounds its boxes to whole pixels as we do; the "unrounded" runs turn
// that off (point scale factor 0) to show what the rounding pass costs.
#include <benchmark/benchmark.h>
#include <yoga/Yoga.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "hud.hpp"

namespace quarn::bench {
namespace {

struct YogaText {
  ShapedText shaped;
  std::uint64_t* measures = nullptr;
};

YGSize measure_text(YGNodeConstRef node, float width, YGMeasureMode width_mode, float height,
                    YGMeasureMode height_mode) {
  auto& text = *static_cast<YogaText*>(YGNodeGetContext(node));
  ++*text.measures;
  const float s = kViewport.scale;
  glm::vec2 size{0.0f};
  if (!text.shaped.glyphs.empty()) {
    const std::optional<float> wrap =
        width_mode == YGMeasureModeUndefined ? std::nullopt : std::optional<float>(std::max(0.0f, width) * s + 0.01f);
    size = measure_lines(text.shaped, break_lines(text.shaped, wrap)) / s;
  }
  return {width_mode == YGMeasureModeExactly ? width : size.x, height_mode == YGMeasureModeExactly ? height : size.y};
}

struct YogaHud {
  Hud hud;  // our tree, for the shaped texts and the layout to compare with
  bool panel_roots = false;
  YGConfigRef config = YGConfigNew();
  YGNodeRef window = nullptr;
  std::vector<YGNodeRef> panels, texts;
  std::vector<YogaText> contexts;  // one per text; Yoga's measure reads these
  std::uint64_t measures = 0;

  YogaHud(bool own_roots, bool round) : panel_roots(own_roots) {
    YGConfigSetUseWebDefaults(config, true);  // our defaults: row, shrink 1
    if (!round) YGConfigSetPointScaleFactor(config, 0.0f);
    window = YGNodeNewWithConfig(config);
    YGNodeStyleSetWidth(window, kViewport.logical_size.x);
    YGNodeStyleSetHeight(window, kViewport.logical_size.y);
    contexts.reserve(hud.texts.size());
    for (Entity t : hud.texts) contexts.push_back({must(hud.app.world().get<TextLayoutInfo>(t)).shaped, &measures});
    for (int p = 0; p < kPanels; ++p) {
      YGNodeRef panel = YGNodeNewWithConfig(config);
      YGNodeStyleSetPositionType(panel, YGPositionTypeAbsolute);
      YGNodeStyleSetPosition(panel, YGEdgeLeft, static_cast<float>(p % 4) * kPanelW);
      YGNodeStyleSetPosition(panel, YGEdgeTop, static_cast<float>(p / 4) * kPanelH);
      YGNodeStyleSetFlexDirection(panel, YGFlexDirectionColumn);
      YGNodeStyleSetPadding(panel, YGEdgeHorizontal, kPadX);
      YGNodeStyleSetPadding(panel, YGEdgeVertical, kPadY);
      YGNodeStyleSetGap(panel, YGGutterRow, kRowGap);
      if (!panel_roots) YGNodeInsertChild(window, panel, YGNodeGetChildCount(window));
      panels.push_back(panel);
      for (int row = 0; row < kRows; ++row) {
        YGNodeRef line = YGNodeNewWithConfig(config);
        YGNodeStyleSetGap(line, YGGutterColumn, kColumnGap);
        YGNodeStyleSetAlignItems(line, YGAlignCenter);
        YGNodeRef chip = YGNodeNewWithConfig(config);
        YGNodeStyleSetWidth(chip, kChip);
        YGNodeStyleSetHeight(chip, kChip);
        YGNodeRef text = YGNodeNewWithConfig(config);
        YGNodeSetContext(text, &contexts[texts.size()]);
        YGNodeSetMeasureFunc(text, measure_text);
        YGNodeInsertChild(line, chip, 0);
        YGNodeInsertChild(line, text, 1);
        YGNodeInsertChild(panel, line, static_cast<std::size_t>(row));
        texts.push_back(text);
      }
    }
    for (std::size_t p = 0; p < panels.size(); ++p) lay_out(p);
  }
  ~YogaHud() {
    if (panel_roots) {
      for (YGNodeRef p : panels) YGNodeFreeRecursive(p);
    }
    YGNodeFreeRecursive(window);  // with the panels when they are its children
    YGConfigFree(config);
  }
  YogaHud(const YogaHud&) = delete;
  YogaHud& operator=(const YogaHud&) = delete;

  // Lays out the tree that holds panel p: the panel itself, or the window.
  void lay_out(std::size_t p) {
    const glm::vec2 vp = kViewport.logical_size;
    if (!panel_roots) {
      YGNodeCalculateLayout(window, vp.x, vp.y, YGDirectionLTR);
    } else {
      // A Yoga root given a size fills it; ours fits its content in what the
      // viewport leaves, which for these panels (no text wraps) is their max-content size.
      YGNodeCalculateLayout(panels[p], YGUndefined, YGUndefined, YGDirectionLTR);
    }
  }
  void lay_out_all() {
    if (!panel_roots) return lay_out(0);
    for (std::size_t p = 0; p < panels.size(); ++p) lay_out(p);
  }

  // The largest difference, in pixels, between Yoga's boxes and ours.
  float largest_difference() {
    World& w = hud.app.world();
    float worst = 0.0f;
    auto compare = [&](auto& self, YGNodeRef y, Entity e, glm::vec2 origin) -> void {
      const glm::vec2 pos = origin + glm::vec2(YGNodeLayoutGetLeft(y), YGNodeLayoutGetTop(y));
      const glm::vec2 size(YGNodeLayoutGetWidth(y), YGNodeLayoutGetHeight(y));
      const ComputedNode& c = must(w.get<ComputedNode>(e));
      const glm::vec2 d = glm::max(glm::abs(pos - c.position), glm::abs(size - c.size));
      worst = std::max({worst, d.x, d.y});
      const auto kids = w.children(e);
      for (std::size_t i = 0; i < YGNodeGetChildCount(y) && i < kids.size(); ++i) {
        self(self, YGNodeGetChild(y, i), kids[i], pos);
      }
    };
    for (std::size_t p = 0; p < panels.size(); ++p) {
      // A root panel's own position is not set by its layout.
      const glm::vec2 corner = panel_roots ? glm::vec2(static_cast<float>(p % 4) * kPanelW,
                                                       static_cast<float>(p / 4) * kPanelH) -
                                                 glm::vec2(YGNodeLayoutGetLeft(panels[p]), YGNodeLayoutGetTop(panels[p]))
                                           : glm::vec2(0.0f);
      compare(compare, panels[p], hud.roots[p], corner);
    }
    return worst;
  }
};

void label(benchmark::State& state) {
  state.SetLabel(std::string(state.range(0) ? "panel roots" : "window root") + (state.range(1) ? "" : ", unrounded"));
}

// Every text marked changed, so that every panel and row is laid out again
// and every text measured again (fixed-size chips keep their cached box).
void BM_YogaFull(benchmark::State& state) {
  YogaHud y(state.range(0) != 0, state.range(1) != 0);
  y.measures = 0;
  for (auto _ : state) {
    for (YGNodeRef t : y.texts) YGNodeMarkDirty(t);
    y.lay_out_all();
  }
  state.counters["measures"] = benchmark::Counter(static_cast<double>(y.measures), benchmark::Counter::kAvgIterations);
  label(state);
}
BENCHMARK(BM_YogaFull)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMicrosecond);

// Yoga's incremental layout: the first text changed (its node marked dirty), its tree laid out again.
void BM_YogaOneTextChanged(benchmark::State& state) {
  YogaHud y(state.range(0) != 0, state.range(1) != 0);
  YogaText& first = y.contexts[0];
  ShapedText a = y.hud.shaped(0, "Stone 41"), b = y.hud.shaped(0, "Stone 42");
  y.measures = 0;
  int n = 0;
  for (auto _ : state) {
    std::swap(first.shaped, (++n & 1) ? a : b);
    YGNodeMarkDirty(y.texts[0]);
    y.lay_out(0);
  }
  state.counters["measures"] = benchmark::Counter(static_cast<double>(y.measures), benchmark::Counter::kAvgIterations);
  label(state);
}
BENCHMARK(BM_YogaOneTextChanged)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMicrosecond);

}  // namespace

bool yoga_peer_report() {
  YogaHud rounded(true, true), unrounded(true, false);
  std::printf("ui_bench: Yoga peer built in; its boxes differ from ours by at most %.1f px unrounded, "
              "%.1f px rounded (Yoga rounds a measured text's box outwards)\n",
              static_cast<double>(unrounded.largest_difference()), static_cast<double>(rounded.largest_difference()));
  return true;
}

}  // namespace quarn::bench
