#pragma once
// LutGradingPlugin: the 3D view's final image graded through three lookup
// tables (day, night, space) after tone mapping. The tables are read once
// while the app is built ("assets/luts/*.cube", from the asset bundle or the
// disk); without the day or space table the grading is off for the run. Each
// frame the weights follow the sun's height under the camera and the
// camera's distance; "/lut" switches the grading on and off, or says why it
// is off for the run (no tables, or a pass the renderer refused).

#include <atomic>
#include <memory>
#include <optional>

#include "world/grading/cube_lut.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/handles.hpp"

namespace quarn::plugins::grading {

// "/lut": the grading on or off.
struct LutToggle {};

struct LutImages {
  engine::Handle<engine::Image> day;
  engine::Handle<engine::Image> night;  // the day table when the night file cannot be used
  engine::Handle<engine::Image> space;
};

struct LutState {
  bool enabled = true;
};

// The grading of a 3D camera: space weight, on/off, day weight (one 16-byte uniform).
struct LutGrading {
  float space = 0.0f;
  float enabled = 1.0f;
  float day = 1.0f;
  float _pad = 0.0f;
  bool operator==(const LutGrading&) const = default;
};
static_assert(sizeof(LutGrading) == 16);

// The weights for a camera distance and the sine of the sun's elevation.
LutGrading lut_weights(double distance, float sin_elevation, bool enabled);

// The renderer's pass, once made; or that the renderer refused it, and then
// the grading is off for the run. "/lut" reads `refused` from its handler,
// which has no world: the flag is shared with it.
struct LutPass {
  std::optional<engine::render::PostPassId> id;
  std::shared_ptr<std::atomic<bool>> refused = std::make_shared<std::atomic<bool>>(false);
};

// Why "/lut" switches nothing when the renderer refused the pass.
inline constexpr const char* kLutPassRefused = "passo di grading non creato: grading spento";

inline constexpr const char* kLutDay = "assets/luts/village.cube";
inline constexpr const char* kLutNight = "assets/luts/village_night.cube";
inline constexpr const char* kLutSpace = "assets/luts/space.cube";

struct LutGradingPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::grading
