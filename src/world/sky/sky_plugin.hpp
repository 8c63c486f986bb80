#pragma once
// SkyPlugin: the planet's sky — a dome around the eye, a cloud shell and an
// atmosphere limb around the planet, and a rain rig that travels with the
// camera. Spawned once, in the first frame after the single 3D camera is
// added, and kept for the run; every frame the materials follow the clock,
// the sun, the weather and the wind. "/sky dome|clouds|limb" toggles a layer;
// QUARN_HIDE ("dome", "clouds", "limb") hides layers at spawn; the clouds
// follow the graphics settings' level. Runs after ClockSystems.

#include <cstdint>
#include "world/sky/sky_materials.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/asset.hpp"

namespace quarn::plugins::sky {

// "/sky dome|clouds|limb": 0 dome, 1 clouds, 2 limb (anything above: the limb).
struct SkyCommand {
  std::uint8_t element = 0;
};

struct SkyDome {};
struct CloudShell {};
struct LimbShell {};
struct RainRig {};

struct SkyHandles {
  engine::Handle<SkyMaterial> sky_material;
  engine::Handle<CloudMaterial> cloud_material;
  engine::Handle<LimbMaterial> limb_material;
  engine::Handle<RainMaterial> rain_material;
};

// Which layers QUARN_HIDE's text hides (any text that contains the word).
struct HiddenLayers {
  bool dome = false;
  bool clouds = false;
  bool limb = false;
};
HiddenLayers hidden_layers(const std::optional<std::string>& text);

struct SkyPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::sky
