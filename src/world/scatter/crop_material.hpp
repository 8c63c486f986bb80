#pragma once
// The crop material ("shaders/crop.wgsl"): one per sown field. Set 1: wind
// (the field's own frame), sun, crop settings, young and ripe tints (each a
// vec4 block at 0-4), the kind's atlas at 5 and 6. Cut out at alpha 0.5 and
// casting its cut-out shapes into the shadow maps.

#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "kit/material/custom_material.hpp"
#include "world/scatter/crop_kinds.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/query.hpp"

namespace quarn::plugins::scatter {

struct CropMaterial {
  glm::vec4 wind{1.0f, 0.0f, 0.0f, 0.25f};
  glm::vec4 sun{0.0f, 1.0f, 0.0f, 0.35f};
  glm::vec4 crop{0.15f, 1.0f, 3.0f, 0.65f};  // stiffness, growth, stages, tip_first
  glm::vec4 tint_young{0.34f, 0.52f, 0.16f, 0.9f};
  glm::vec4 tint_ripe{0.8f, 0.65f, 0.24f, 60.0f};
  engine::Handle<engine::Image> atlas;

  engine::render::CustomMaterial pipeline() const;
  bool bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds& images) const;
};

// A field's material as sown: full growth, 3 stages, gusts 0.9, fade at 60.
CropMaterial sown_crop_material(const CropKind& kind, float stiffness, float growth,
                                engine::Handle<engine::Image> atlas);

// The world rotation of a field's part, to bring the world wind into its frame.
struct ScatterMesh {
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

// The wind in a field's frame: the horizontal part of the world wind turned by
// the inverse of the field's rotation, normalised ((1, 0, 0) when it has none).
glm::vec4 crop_wind(glm::vec3 world_direction, float strength, const glm::quat& field_rotation);

// Wind and sun into every field's material: the wind turned into each
// field's frame with its strength, the sun with the ambient level. Every
// material found is written (and so prepared again).
using CropFields = engine::Query<ScatterMesh, material::CustomMaterial3d<CropMaterial>>;
void apply_crop_lighting(engine::Assets<CropMaterial>& materials, CropFields& fields, glm::vec3 wind_direction,
                         float wind_strength, glm::vec3 sun_direction, float ambient);

// Growth from QUARN_CROP_GROWTH: a number in [0, 1]; anything else (empty,
// text, NaN, infinities) is 1.
float parse_crop_growth(std::string_view text);

}  // namespace quarn::plugins::scatter
