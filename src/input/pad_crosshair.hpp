#pragma once
// The gamepad crosshair of the world: with the cursor hidden the pointer is
// the window centre, drawn as a small circle; holding `select` and pushing the
// left stick grows a selection circle around it (PadRadius), shown once it is
// large enough to count. Sizes are logical pixels; the overlay nodes are laid
// out in interface pixels, so they are divided by the interface scale.

#include <optional>

#include <glm/vec2.hpp>

#include "input/input_state.hpp"
#include "input/pad_target_types.hpp"
#include "quarn/engine/app.hpp"

namespace quarn::input {

struct Crosshair {};
struct TargetRing {};
struct RadiusCircle {};

inline constexpr float kRadiusArmed = 26.0f;

// One frame of the radius selection; returns the radius of an armed hold
// that was released this frame (the caller selects within it).
std::optional<float> step_radius(PadRadius& radius, const InputState& input, float dt,
                                 std::optional<glm::vec2> logical_window);

void add_crosshair_systems(engine::App& app);

}  // namespace quarn::input
