/*
 * Holds the rules for changing the rig and the pure functions that derive things from it:
 * animation weights, camera position, button colours, the readout and the snippet. Panel actions,
 * keys and drags share the same small setters, which keep the scale and offset within limits and
 * the rotation at unit length. Nothing here touches the world: changes that need entities rebuilt
 * are left as pending flags in Rig, and a copy request is handed back as a return value.
 */
#include "dev/character_debug/rig_rules.hpp"

#include <fmt/format.h>

#include <cmath>

#include "gameplay/units/unit_anim.hpp"
#include "quarn/core/euler.hpp"

namespace quarn::plugins::character_debug {
namespace {

using Tag = Action::Tag;
namespace ui = engine::ui;

// An index past the table gives "?", so the readout can be formatted whatever Rig holds.
std::string_view label_of(const std::array<AssetEntry, kAnimations.size()>& table, std::size_t i) {
  return i < table.size() ? table[i].label : std::string_view("?");
}

// The first match in discovery order wins.
std::optional<std::size_t> hand_bone_of(const Bones& bones) {
  for (std::size_t i = 0; i < bones.list.size(); ++i) {
    if (units::is_right_hand(bones.list[i].first)) return i;
  }
  return std::nullopt;
}

}  // namespace

// NaN has to be caught first, since clamp would let it through; an infinite value simply ends at
// one of the limits. Keys, wheel, drags and buttons all scale through here.
void set_scale(Rig& rig, float scale) {
  if (std::isnan(scale)) return;
  rig.scale = std::clamp(scale, kMinScale, kMaxScale);
}

// Each component is judged alone: a NaN in one leaves that one as it was while the others still
// move.
void move_offset(Rig& rig, glm::vec3 delta) {
  for (int i = 0; i < 3; ++i) {
    const float v = rig.offset[i] + delta[i];
    if (!std::isnan(v)) rig.offset[i] = std::clamp(v, -kMaxOffset, kMaxOffset);
  }
}

// Multiplying on the right turns the item about its own, already rotated axis, not the bone's.
// Normalising each time stops rounding errors from piling up over a long drag, and a result that
// isn't finite leaves the old rotation in place.
void turn(Rig& rig, float radians) {
  const glm::quat q = glm::normalize(rig.rotation * glm::angleAxis(radians, axis_vector(rig.axis)));
  if (std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z)) rig.rotation = q;
}

void reset_transform(Rig& rig) {
  rig.offset = glm::vec3(0.0f);
  rig.rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  rig.scale = kNeutralScale;
}

// Anything above 1 counts as Z, in line with the gizmo code, which caps the axis at 2.
glm::vec3 axis_vector(std::uint8_t axis) {
  if (axis == 0) return {1, 0, 0};
  if (axis == 1) return {0, 1, 0};
  return {0, 0, 1};
}

// Returns true for Copy alone, leaving the copying to the caller. Indices and payloads outside
// their range are ignored, so they can't put Rig out of step with the tables.
bool apply_action(Rig& rig, Bones& bones, const Action& a) {
  const std::size_t n = bones.list.size();
  switch (a.tag) {
    case Tag::Character:
      // Choosing the character already shown asks for no respawn, whereas choosing the same item
      // again does ask for it to be hung anew.
      if (a.index < kCharacters.size() && a.index != rig.character) {
        rig.character = a.index;
        rig.respawn_pending = true;
      }
      break;
    case Tag::BaseAnim:
      if (a.index < kAnimations.size()) rig.base_anim = a.index;
      break;
    case Tag::Equip:
      if (a.index < kEquipment.size()) {
        rig.equip = a.index;
        rig.reequip_pending = true;
      }
      break;
    case Tag::TogglePause: rig.paused = !rig.paused; break;
    case Tag::PrevBone:
      if (n > 0) {
        // Adding n before taking 1 away avoids unsigned wrap-around: of 5 bones, 0 steps back to
        // (0 + 5 - 1) % 5 = 4. The inner remainder first brings a selection from outside the list
        // into range, so 7 counts as 2 and steps to 1.
        bones.selected = (bones.selected % n + n - 1) % n;
        rig.reequip_pending = true;
      }
      break;
    case Tag::NextBone:
      if (n > 0) {
        bones.selected = (bones.selected + 1) % n;
        rig.reequip_pending = true;
      }
      break;
    case Tag::HandBone:
      // Without a right-hand bone in the list the selection stays put and nothing is hung again.
      if (auto hand = hand_bone_of(bones)) {
        bones.selected = *hand;
        rig.reequip_pending = true;
      }
      break;
    case Tag::Mode:
      if (a.small <= 2) rig.mode = static_cast<GizmoMode>(a.small);
      break;
    case Tag::ScaleUp: set_scale(rig, rig.scale * 1.1f); break;
    case Tag::ScaleDown: set_scale(rig, rig.scale / 1.1f); break;
    case Tag::Axis:
      if (a.small <= 2) rig.axis = a.small;
      break;
    case Tag::Copy: return true;
    case Tag::ResetTransform: reset_transform(rig); break;
    case Tag::ToggleLayer: rig.layer_on = !rig.layer_on; break;
    // Also switches the layer on, because with it off the overlay has no weight and the choice
    // would not show.
    case Tag::OverlayAnim:
      if (a.index < kAnimations.size()) {
        rig.overlay_anim = a.index;
        rig.layer_on = true;
      }
      break;
    case Tag::WeightUp: rig.overlay_weight = std::min(rig.overlay_weight + 0.1f, 1.0f); break;
    case Tag::WeightDown: rig.overlay_weight = std::max(rig.overlay_weight - 0.1f, 0.0f); break;
  }
  return false;
}

// Lights the buttons that stand for a lasting state; one-off actions such as Copy fall to the
// default. The overlay choice is lit only while the layer is on, though Rig remembers it either
// way.
bool action_active(const Rig& rig, const Action& a) {
  switch (a.tag) {
    case Tag::Character: return a.index == rig.character;
    case Tag::BaseAnim: return a.index == rig.base_anim;
    case Tag::Equip: return a.index == rig.equip;
    case Tag::TogglePause: return rig.paused;
    case Tag::Mode: return a.small == static_cast<std::uint8_t>(rig.mode);
    case Tag::Axis: return a.small == rig.axis;
    case Tag::ToggleLayer: return rig.layer_on;
    case Tag::OverlayAnim: return rig.layer_on && a.index == rig.overlay_anim;
    default: return false;
  }
}

// Being active outranks the pointer, and hovering and pressing look alike.
ButtonLook button_look(bool active, ui::Interaction interaction) {
  if (active) return {ui::Color::srgba(0.78f, 0.66f, 0.47f, 1.0f), ui::Color::srgba(0.72f, 0.50f, 0.16f, 1.0f)};
  if (interaction != ui::Interaction::None) {
    return {ui::Color::srgba(0.95f, 0.88f, 0.72f, 0.97f), ui::Color::srgba(0.72f, 0.50f, 0.16f, 1.0f)};
  }
  return {ui::Color::srgba(0.88f, 0.79f, 0.62f, 0.95f), ui::Color::srgba(0.55f, 0.40f, 0.24f, 0.85f)};
}

// Each triple is ordered whole, lower, upper, as in AnimNodes. With the layer on, base 1, overlay
// 7 and weight 0.6, entry 1 is {0, 1, 0}, entry 7 is {0, 0, 0.6} and the rest are zero; if both
// are the same clip, its entry is {0, 1, 0.6}. With the layer off only the base has weight, on the
// whole body.
std::array<std::array<float, 3>, kAnimations.size()> anim_weights(const Rig& rig) {
  std::array<std::array<float, 3>, kAnimations.size()> w{};
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (!rig.layer_on) {
      w[i] = {i == rig.base_anim ? 1.0f : 0.0f, 0.0f, 0.0f};
    } else {
      w[i] = {0.0f, i == rig.base_anim ? 1.0f : 0.0f, i == rig.overlay_anim ? rig.overlay_weight : 0.0f};
    }
  }
  return w;
}

// Pitch is negated so that a positive one lifts the camera: with the defaults its height is 0.55 +
// 2.4 · sin(0.3), about 1.26. Pitch is applied before yaw, so yaw swings the camera around the
// target at that height.
glm::vec3 camera_position(const DebugCam& cam) {
  const glm::quat r = glm::angleAxis(cam.yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(-cam.pitch, glm::vec3(1, 0, 0));
  return cam.target + r * glm::vec3(0.0f, 0.0f, cam.distance);
}

glm::vec3 rotation_degrees(const glm::quat& q) {
  // + 0 turns a -0 (atan2 of -0) into 0, so the readout never shows "-0.0".
  return core::euler_xyz_degrees({q.x, q.y, q.z, q.w}) + glm::vec3(0.0f);
}

std::string readout_text(const Rig& rig, const Bones& bones) {
  static constexpr const char* kModes[] = {"MOVE", "ROT", "SCALE"};
  const bool has = bones.has_selection();
  const std::string_view bone = has ? std::string_view(bones.list[bones.selected].first) : "\xE2\x80\x94";
  const std::string layer =
      rig.layer_on ? fmt::format("layer: ON  base(lo)={}  over(up)={} w={:.1f}", label_of(kAnimations, rig.base_anim),
                                 label_of(kAnimations, rig.overlay_anim), rig.overlay_weight)
                   : std::string("layer: off");
  const glm::vec3 e = rotation_degrees(rig.rotation);
  // Bones are counted from 1, so selected 2 of 40 reads 3/40; an empty list reads 0/1.
  return fmt::format(
      "bone: {} ({}/{})\nmode: {}  axis: {}\n{}\nT: {:.3f} {:.3f} {:.3f}\nR(deg): {:.1f} {:.1f} {:.1f}\nscale: {:.3f}",
      bone, bones.list.empty() ? 0 : bones.selected + 1, bones.list.empty() ? 1 : bones.list.size(),
      kModes[static_cast<std::size_t>(rig.mode) % 3], rig.axis == 0 ? "X" : rig.axis == 1 ? "Y" : "Z", layer,
      rig.offset.x, rig.offset.y, rig.offset.z, e.x, e.y, e.z, rig.scale);
}

// Falls back to the name Hand_R when no bone is selected, so there is a snippet to copy in any
// case.
std::string anchor_snippet(const Rig& rig, const Bones& bones) {
  const std::string_view bone = bones.has_selection() ? std::string_view(bones.list[bones.selected].first) : "Hand_R";
  const glm::quat& q = rig.rotation;
  const glm::vec3 e = rotation_degrees(q);
  // Doubled braces print as single ones. The quaternion is written w first, the order glm's
  // constructor takes, and the one scale is repeated for all three axes. The Euler angles go into
  // a trailing comment for the reader; the rotation itself comes from the quaternion.
  return fmt::format(
      "// equip anchor bone: {}\n"
      "engine::Transform{{\n"
      "    .translation = glm::dvec3({:.4f}, {:.4f}, {:.4f}),\n"
      "    .rotation = glm::quat({:.5f}f, {:.5f}f, {:.5f}f, {:.5f}f),\n"
      "    .scale = glm::vec3({:.4f}f, {:.4f}f, {:.4f}f),\n"
      "}}\n"
      "// euler(deg): x={:.2f} y={:.2f} z={:.2f}",
      bone, rig.offset.x, rig.offset.y, rig.offset.z, q.w, q.x, q.y, q.z, rig.scale, rig.scale, rig.scale, e.x, e.y,
      e.z);
}

}  // namespace quarn::plugins::character_debug
