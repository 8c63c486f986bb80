#pragma once
// The bloom of the game's 3D camera whenever bloom is on.

#include "quarn/engine/render/camera.hpp"

namespace quarn::plugins::graphics {

inline engine::render::BloomSettings camera_bloom() {
  engine::render::BloomSettings b;
  b.intensity = 0.22f;
  b.low_frequency_boost = 0.4f;
  b.low_frequency_boost_curvature = 0.9f;
  b.high_pass_frequency = 0.85f;
  b.threshold = 1.8f;
  b.threshold_softness = 0.7f;
  b.composite = engine::render::BloomComposite::Additive;
  b.max_mip_dimension = 512;
  b.scale = {1.0f, 1.0f};
  return b;
}

}  // namespace quarn::plugins::graphics
