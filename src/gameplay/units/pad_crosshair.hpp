#pragma once
// The gamepad crosshair of the world: with the cursor hidden the pointer is
// the window centre, drawn as a small circle. The own unit nearest to it
// (within 70 px, 160 px with the magnetic crosshair) is the gamepad target,
// marked by a ring; the magnet also moves the pointer onto it. Holding
// `select` and pushing the left stick grows a selection circle around the
// pointer (PadRadius), shown once it is large enough to count; letting go
// selects the own units inside it. Units the planet hides (its far side)
// take no part. Sizes are logical pixels; the overlay nodes are laid out in
// interface pixels, so they are divided by the interface scale.

#include <optional>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "input/input_state.hpp"
#include "input/pad_target_types.hpp"
#include "quarn/engine/app.hpp"

namespace quarn::input {

struct Crosshair {};
struct TargetRing {};
struct RadiusCircle {};

inline constexpr float kRadiusArmed = 26.0f;
inline constexpr float kTargetRadius = 70.0f;
inline constexpr float kMagnetRadius = 160.0f;

// The set of the crosshair's PreUpdate systems (target, then radius): after
// the input sample, before the interface focus and the console's map click.

// Whether the sea-level sphere (radius 12742, centred at the origin) stands
// between the camera and a point: a unit on the planet's far side projects
// into the planet's disc but cannot be seen there.
bool hidden_by_planet(const glm::dvec3& camera, const glm::dvec3& point);

// The index of the screen position nearest to `pointer` within `radius`
// (logical pixels); on equal distances the first.
std::optional<std::size_t> nearest_within(const std::vector<glm::vec2>& screens, glm::vec2 pointer, float radius);

// One frame of the radius selection; returns the radius of an armed hold
// that was released this frame (the caller selects within it).
std::optional<float> step_radius(PadRadius& radius, const InputState& input, float dt,
                                 std::optional<glm::vec2> logical_window);

void add_crosshair_systems(engine::App& app);

}  // namespace quarn::input
