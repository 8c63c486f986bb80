#pragma once
// The character debugger's rules as plain functions of its state: what each
// panel button does and when it shows as active, the animation weights of the
// two layers, the camera's place, the readout and the anchor snippet. The
// item's placement is kept bounded: scale within [0.01, 1e4], offsets within
// ±1e5, the rotation of unit length; a non-finite result keeps the old value.

#include <array>
#include <string>

#include "dev/character_debug/character_debug_types.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::character_debug {

inline constexpr float kMinScale = 0.01f;
inline constexpr float kMaxScale = 1e4f;
inline constexpr float kMaxOffset = 1e5f;

void set_scale(Rig& rig, float scale);
void move_offset(Rig& rig, glm::vec3 delta);
// rotation = rotation × (the turn by `radians` about the gizmo axis), renormalised.
void turn(Rig& rig, float radians);
void reset_transform(Rig& rig);
// The unit vector of the gizmo axis in the bone's space (above 2: Z).
glm::vec3 axis_vector(std::uint8_t axis);

// Applies a button's action; true when it asks for the snippet to be copied.
bool apply_action(Rig& rig, Bones& bones, const Action& action);
bool action_active(const Rig& rig, const Action& action);

struct ButtonLook {
  engine::ui::Color background;
  engine::ui::Color border;
};
ButtonLook button_look(bool active, engine::ui::Interaction interaction);

// Weights of every animation's (full, lower, upper) node.
std::array<std::array<float, 3>, kAnimations.size()> anim_weights(const Rig& rig);

// target + R(yaw, -pitch, 0 in Y, X, Z order) (0, 0, distance).
glm::vec3 camera_position(const DebugCam& cam);

// The XYZ Euler angles of the item's rotation, in degrees.
glm::vec3 rotation_degrees(const glm::quat& q);

std::string readout_text(const Rig& rig, const Bones& bones);

// Seven lines: the bone, an engine::Transform literal as the unit code writes
// it (quaternion w first), the Euler angles.
std::string anchor_snippet(const Rig& rig, const Bones& bones);

}  // namespace quarn::plugins::character_debug
