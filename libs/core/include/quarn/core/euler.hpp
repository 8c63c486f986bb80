#pragma once
// Rotations shown as XYZ intrinsic Euler angles in degrees (what the tools'
// rotation fields and readouts show).

#include <glm/vec3.hpp>

#include "quarn/core/vec.hpp"

namespace quarn::core {

// The angles of a normalised copy (a zero or non-finite quaternion counts as
// the identity), the asin argument clamped so that no angle is NaN.
glm::vec3 euler_xyz_degrees(const Quat& q);
Quat quat_from_euler_xyz_degrees(const glm::vec3& degrees);

}  // namespace quarn::core
