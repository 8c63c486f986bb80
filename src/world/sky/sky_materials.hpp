#pragma once
// The four sky materials: the dome (SkyMaterial), the cloud shell
// (CloudMaterial), the atmosphere's limb (LimbMaterial) and the rain
// (RainMaterial). Each field is a vector of four floats bound as its own
// uniform block at consecutive bindings from 0 (`cells`: four vectors); the
// look is computed in their shaders. No face is culled, so the shells are
// seen from inside and outside. The sky writes them every frame; the dome and
// the clouds take their `quality` from what the frame publishes.

#include <array>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "kit/material/extended_material.hpp"
#include "world/weather/weather_types.hpp"
#include "quarn/engine/render/material.hpp"

namespace quarn::plugins::sky {

using Cells = std::array<weather::WeatherCell, weather::kMaxWeatherCells>;

struct SkyMaterial {
  glm::vec4 zenith{0.09f, 0.28f, 0.62f, 0.0f};
  glm::vec4 horizon{0.5f, 0.68f, 0.88f, 0.0f};
  glm::vec4 sun_dir{0.0f, 1.0f, 0.0f, 0.0f};
  glm::vec4 sun_col{1.0f, 0.96f, 0.88f, 0.0f};  // w: lightning flash
  Cells cells{};
  glm::vec4 climate{0.0f};  // drift angle, −0.17 · season, season, days · 0.5
  glm::vec4 quality{0.0f};  // x: per-pixel weather field (0 or 1)

  engine::render::CustomMaterial pipeline() const;
  bool bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds& images) const;
  void constants(std::vector<engine::render::ShaderConstant>& out) const;
  void take_quality(const material::MaterialQuality& q) { quality.x = q.sky_detail; }
};

struct CloudMaterial {
  glm::vec4 sun{0.0f, 1.0f, 0.0f, 0.0f};  // w: lightning flash
  Cells cells{};
  glm::vec4 climate{0.0f};
  glm::vec4 quality{0.0f};  // x: march steps, y: 1 when the jitter moves every frame

  engine::render::CustomMaterial pipeline() const;
  bool bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds& images) const;
  void take_quality(const material::MaterialQuality& q) {
    quality.x = q.cloud_steps;
    quality.y = q.taa ? 1.0f : 0.0f;
  }
};

struct LimbMaterial {
  glm::vec4 sun{0.0f, 1.0f, 0.0f, 0.0f};

  engine::render::CustomMaterial pipeline() const;
  bool bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds& images) const;
};

struct RainMaterial {
  glm::vec4 rain{0.0f, 0.0f, 26.0f, 0.55f};  // amount, wind factor, 26, 0.55
  glm::vec4 wind{1.0f, 0.0f, 0.35f, 0.0f};

  engine::render::CustomMaterial pipeline() const;
  bool bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds& images) const;
};

}  // namespace quarn::plugins::sky
