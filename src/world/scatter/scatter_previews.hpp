#pragma once
// ScatterPreviewPlugin (the composite editor's): every scatter part of the
// edited model shows the crops it will grow, on flat ground with a fixed
// seed, rebuilt when the part's size or settings change, lit by a fixed wind
// and sun and shown at the editor's growth (PreviewGrowth, starting from
// QUARN_CROP_GROWTH). The preview is a child of the part; its mesh and
// material go with it.

#include "kit/composite/composite_types.hpp"
#include "quarn/core/composite_helpers.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::scatter {

// The growth every preview shows (used clamped to 0…1).
struct PreviewGrowth {
  float value = 1.0f;
};

// On a preview entity: the rectangle it was built from.
struct ScatterPreview {
  core::ScatterRect rect;
};

inline constexpr std::uint64_t kPreviewSeed = 42334;

// The rectangle a scatter part previews: at its own origin, half its own
// local X and Z scale, its settings.
core::ScatterRect preview_rect(const composite::CompositeScatter& part, const engine::Transform& local);
// The preview's local transform: the part's own scale undone.
engine::Transform preview_transform(const engine::Transform& part_local);
bool same_rect(const core::ScatterRect& a, const core::ScatterRect& b);

struct ScatterPreviewPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::scatter
