// The unit characters and their clips, on one skeleton: a root at the feet,
// pelvis, three spine bones, neck and head (with eyes and eyebrows), arms from
// clavicles down to hands with a thumb and an index finger, legs from thighs
// to the balls of the feet, and the hand IK bones. Characters face +Z and are
// about 1.8 high; each body part is a box moved by one bone. As in the usual
// character exports, the bones are in centimetres under an "Armature" scaled
// by 0.01: whatever hangs from a bone (a tool in the hand) is placed and sized
// in centimetres too, while the body mesh stays in metres.
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "quarn/engine/scene/glb_writer.hpp"
#include "quarn/modelgen/models.hpp"
#include "shapes.hpp"

namespace quarn::modelgen {

namespace {

using engine::Transform;
using engine::scene::AnimatedProperty;
using engine::scene::GlbChannel;
using engine::scene::GlbNode;
using engine::scene::GlbWriter;
using engine::scene::Interpolation;

struct Bone {
  std::string_view name;
  int parent;
  glm::vec3 offset;  // from the parent, in the rest pose (no rotations), in metres
};

// Bone translations are written in centimetres; the Armature scales them back.
constexpr float kBoneUnitsPerMetre = 100.0f;

// Parents first.
const std::vector<Bone>& skeleton() {
  static const std::vector<Bone> bones = {
      {"root", -1, {0, 0, 0}},
      {"pelvis", 0, {0, 0.95f, 0}},
      {"spine_01", 1, {0, 0.1f, 0}},
      {"spine_02", 2, {0, 0.14f, 0}},
      {"spine_03", 3, {0, 0.14f, 0}},
      {"neck_01", 4, {0, 0.16f, 0}},
      {"head", 5, {0, 0.1f, 0}},
      {"eyes", 6, {0, 0.1f, 0.09f}},
      {"eyebrows", 6, {0, 0.14f, 0.09f}},
      {"clavicle_l", 4, {0.06f, 0.12f, 0}},
      {"UpperArm_L", 9, {0.14f, 0, 0}},
      {"lowerarm_l", 10, {0, -0.28f, 0}},
      {"Hand_L", 11, {0, -0.25f, 0}},
      {"thumb_01_l", 12, {0, -0.04f, 0.04f}},
      {"indexFinger_01_l", 12, {0, -0.09f, 0.02f}},
      {"clavicle_r", 4, {-0.06f, 0.12f, 0}},
      {"UpperArm_R", 15, {-0.14f, 0, 0}},
      {"lowerarm_r", 16, {0, -0.28f, 0}},
      {"Hand_R", 17, {0, -0.25f, 0}},
      {"thumb_01_r", 18, {0, -0.04f, 0.04f}},
      {"indexFinger_01_r", 18, {0, -0.09f, 0.02f}},
      {"thigh_l", 1, {0.1f, -0.05f, 0}},
      {"calf_l", 21, {0, -0.42f, 0}},
      {"foot_l", 22, {0, -0.42f, 0}},
      {"ball_l", 23, {0, -0.06f, 0.12f}},
      {"thigh_r", 1, {-0.1f, -0.05f, 0}},
      {"calf_r", 25, {0, -0.42f, 0}},
      {"foot_r", 26, {0, -0.42f, 0}},
      {"ball_r", 27, {0, -0.06f, 0.12f}},
      {"ik_hand_root", 0, {0, 0, 0}},
      {"ik_hand_gun", 29, {-0.5f, 1.0f, 0}},
      {"ik_hand_r", 30, {0, 0, 0}},
      {"ik_hand_l", 30, {1.0f, 0, 0}},
  };
  return bones;
}

int bone(std::string_view name) {
  const auto& s = skeleton();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i].name == name) return int(i);
  }
  return -1;
}

glm::vec3 rest_position(int b) {
  glm::vec3 p(0.0f);
  for (; b >= 0; b = skeleton()[std::size_t(b)].parent) p += skeleton()[std::size_t(b)].offset;
  return p;
}

// Adds the skeleton's nodes under "Armature"; returns the node of each bone.
std::vector<std::uint32_t> add_skeleton(GlbWriter& w, std::uint32_t& armature) {
  const auto& s = skeleton();
  std::vector<std::uint32_t> node(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const glm::dvec3 offset(s[i].offset * kBoneUnitsPerMetre);
    node[i] = w.add_node({std::string(s[i].name), Transform::from_translation(offset), {}, {}, {}});
    if (s[i].parent >= 0) w.node(node[std::size_t(s[i].parent)]).children.push_back(node[i]);
  }
  armature = w.add_node({"Armature", Transform::from_scale(glm::vec3(1.0f / kBoneUnitsPerMetre)), {}, {}, {node[0]}});
  return node;
}

struct Look {
  Swatch shirt;
  Swatch trousers;
  Swatch trim;
  bool crown;
  bool skirt;
};

Look look_of(Character c) {
  switch (c) {
    case Character::King: return {Swatch::ClothRed, Swatch::ClothBlue, Swatch::Gold, true, false};
    case Character::PeasantMale: return {Swatch::ClothBrown, Swatch::WoodDark, Swatch::Straw, false, false};
    case Character::PeasantFemale: return {Swatch::ClothGreen, Swatch::ClothBrown, Swatch::White, false, true};
  }
  return {};
}

// A box of `size` hanging from bone `b` (its top at the bone, offset by `at`).
void part(engine::render::MeshData& body, std::string_view b, glm::vec3 size, glm::vec3 at, Swatch s) {
  const int j = bone(b);
  const glm::vec3 centre = rest_position(j) + at;
  append_skinned(body, transformed(box(size, s), glm::translate(glm::mat4(1.0f), centre)), std::uint16_t(j));
}

}  // namespace

const std::vector<std::string_view>& bone_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const Bone& b : skeleton()) n.push_back(b.name);
    return n;
  }();
  return names;
}

bool is_upper_body_bone(std::string_view n) {
  static const std::string_view upper[] = {"head", "eyes", "eyebrows", "neck_01", "spine_03", "Hand_L", "Hand_R",
                                           "clavicle_l", "clavicle_r", "UpperArm_L", "UpperArm_R", "lowerarm_l",
                                           "lowerarm_r", "ik_hand_l", "ik_hand_r", "ik_hand_gun", "ik_hand_root"};
  for (std::string_view u : upper) {
    if (n == u) return true;
  }
  return n.starts_with("finger_") || n.starts_with("indexFinger_") || n.starts_with("thumb_");
}

core::Result<std::vector<std::uint8_t>> character_glb(Character c) {
  const Look look = look_of(c);
  engine::render::MeshData body;
  part(body, "pelvis", {0.32f, 0.16f, 0.2f}, {0, 0.02f, 0}, look.trousers);
  part(body, "spine_02", {0.34f, 0.3f, 0.2f}, {0, 0.08f, 0}, look.shirt);
  part(body, "spine_03", {0.4f, 0.14f, 0.22f}, {0, 0.06f, 0}, look.shirt);
  part(body, "neck_01", {0.08f, 0.1f, 0.08f}, {0, 0.04f, 0}, Swatch::Skin);
  part(body, "head", {0.2f, 0.24f, 0.2f}, {0, 0.12f, 0}, Swatch::Skin);
  part(body, "eyes", {0.12f, 0.03f, 0.02f}, {0, 0, 0.01f}, Swatch::Black);
  if (look.crown) part(body, "head", {0.22f, 0.07f, 0.22f}, {0, 0.27f, 0}, look.trim);
  for (const char* side : {"l", "r"}) {
    const bool left = side[0] == 'l';
    part(body, left ? "UpperArm_L" : "UpperArm_R", {0.09f, 0.28f, 0.09f}, {0, -0.14f, 0}, look.shirt);
    part(body, left ? "lowerarm_l" : "lowerarm_r", {0.08f, 0.25f, 0.08f}, {0, -0.125f, 0}, Swatch::Skin);
    part(body, left ? "Hand_L" : "Hand_R", {0.07f, 0.1f, 0.05f}, {0, -0.05f, 0}, Swatch::Skin);
    part(body, std::string("thigh_") + side, {0.13f, 0.42f, 0.13f}, {0, -0.21f, 0}, look.trousers);
    part(body, std::string("calf_") + side, {0.11f, 0.42f, 0.11f}, {0, -0.21f, 0}, look.trousers);
    part(body, std::string("foot_") + side, {0.1f, 0.06f, 0.22f}, {0, -0.03f, 0.05f}, Swatch::WoodDark);
  }
  if (look.skirt) part(body, "pelvis", {0.38f, 0.3f, 0.26f}, {0, -0.12f, 0}, look.shirt);

  GlbWriter w;
  const std::uint32_t atlas = w.add_png(atlas_png(), "atlas");
  const std::uint32_t mat = w.add_material({.name = "Character", .base_color_image = atlas});
  const std::uint32_t mesh = w.add_mesh("Body", {{.mesh = std::move(body), .material = mat}});
  std::uint32_t armature = 0;
  const std::vector<std::uint32_t> nodes = add_skeleton(w, armature);
  // A joint at rest is the Armature's scale after the bone's centimetre
  // offset: its inverse takes the body's metres into the bone's centimetres.
  std::vector<glm::mat4> inverse_binds;
  for (std::size_t b = 0; b < nodes.size(); ++b) {
    const glm::mat4 to_centimetres = glm::scale(glm::mat4(1.0f), glm::vec3(kBoneUnitsPerMetre));
    inverse_binds.push_back(glm::translate(to_centimetres, -rest_position(int(b))));
  }
  const std::uint32_t skin = w.add_skin("Skeleton", nodes, inverse_binds);
  const std::uint32_t body_node = w.add_node({"Body", Transform{}, mesh, skin, {}});
  w.add_scene("character", {armature, body_node});
  return w.write();
}

// ---- clips

namespace {

struct Motion {
  std::string_view bone;
  glm::vec3 axis;
  float base_degrees;   // held angle
  float swing_degrees;  // amplitude of the swing around it
  float phase;          // in cycles
};

struct ClipDef {
  std::string_view name;
  float duration;
  std::vector<Motion> motions;
  float root_turn_degrees = 0.0f;  // about Y over the clip, for turns
};

const glm::vec3 kX(1, 0, 0);
const glm::vec3 kY(0, 1, 0);

// Swinging forward is a negative turn about X (the body faces +Z).
const std::vector<ClipDef>& clips() {
  static const std::vector<ClipDef> defs = {
      {"idle", 2.0f, {{"spine_02", kX, 0, 2, 0}, {"head", kY, 0, 4, 0.25f}}},
      // Walking moves the legs only.
      {"walking", 1.0f,
       {{"thigh_l", kX, 0, 28, 0}, {"thigh_r", kX, 0, 28, 0.5f}, {"calf_l", kX, 18, 18, 0.25f},
        {"calf_r", kX, 18, 18, 0.75f}, {"foot_l", kX, 0, 10, 0}, {"foot_r", kX, 0, 10, 0.5f}}},
      {"running", 0.66f,
       {{"thigh_l", kX, -10, 42, 0}, {"thigh_r", kX, -10, 42, 0.5f}, {"calf_l", kX, 40, 35, 0.25f},
        {"calf_r", kX, 40, 35, 0.75f}, {"UpperArm_L", kX, 0, 35, 0.5f}, {"UpperArm_R", kX, 0, 35, 0},
        {"lowerarm_l", kX, -60, 0, 0}, {"lowerarm_r", kX, -60, 0, 0}, {"spine_02", kX, -8, 0, 0}}},
      {"fight_punching", 2.2333333f,
       {{"UpperArm_R", kX, -45, 45, 0}, {"lowerarm_r", kX, -40, 40, 0.5f}, {"UpperArm_L", kX, -60, 10, 0.5f},
        {"spine_03", kY, 0, 15, 0}}},
      {"mining", 1.2f,
       {{"UpperArm_L", kX, -100, 60, 0}, {"UpperArm_R", kX, -100, 60, 0}, {"spine_02", kX, 10, 10, 0}}},
      {"digging", 1.4f,
       {{"UpperArm_L", kX, -40, 25, 0}, {"UpperArm_R", kX, -40, 25, 0}, {"spine_02", kX, 20, 15, 0},
        {"lowerarm_l", kX, -30, 0, 0}, {"lowerarm_r", kX, -30, 0, 0}}},
      {"gathering", 1.6f,
       {{"spine_02", kX, 35, 8, 0}, {"UpperArm_L", kX, -50, 20, 0}, {"UpperArm_R", kX, -50, 20, 0.5f}}},
      // Both arms held forward, as if carrying a box.
      {"carrying_arm_only", 1.0f,
       {{"UpperArm_L", kX, -75, 0, 0}, {"UpperArm_R", kX, -75, 0, 0}, {"lowerarm_l", kX, -20, 0, 0},
        {"lowerarm_r", kX, -20, 0, 0}}},
      {"90_deg_right_turn", 1.0f, {{"spine_02", kY, 0, 0, 0}}, -90.0f},
  };
  return defs;
}

}  // namespace

const std::vector<std::string_view>& animation_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const ClipDef& c : clips()) n.push_back(c.name);
    return n;
  }();
  return names;
}

core::Result<std::vector<std::uint8_t>> animation_glb(std::string_view name) {
  const ClipDef* def = nullptr;
  for (const ClipDef& c : clips()) {
    if (c.name == name) def = &c;
  }
  if (!def) return core::Error::format("animazione sconosciuta: {}", name);
  GlbWriter w;
  std::uint32_t armature = 0;
  const std::vector<std::uint32_t> nodes = add_skeleton(w, armature);
  constexpr int kKeys = 17;  // the last key equals the first: clips loop seamlessly
  std::vector<GlbChannel> channels;
  for (const Motion& m : def->motions) {
    GlbChannel ch{nodes[std::size_t(bone(m.bone))], AnimatedProperty::Rotation, Interpolation::Linear, {}, {}};
    for (int k = 0; k < kKeys; ++k) {
      const float u = float(k) / float(kKeys - 1);
      const float deg = m.base_degrees + m.swing_degrees * std::sin(6.2831853f * (u + m.phase));
      const glm::quat q = glm::angleAxis(glm::radians(deg), m.axis);
      ch.times.push_back(u * def->duration);
      ch.values.push_back({q.x, q.y, q.z, q.w});
    }
    channels.push_back(std::move(ch));
  }
  if (def->root_turn_degrees != 0.0f) {
    GlbChannel ch{nodes[0], AnimatedProperty::Rotation, Interpolation::Linear, {}, {}};
    for (int k = 0; k < kKeys; ++k) {
      const float u = float(k) / float(kKeys - 1);
      const glm::quat q = glm::angleAxis(glm::radians(def->root_turn_degrees * u), kY);
      ch.times.push_back(u * def->duration);
      ch.values.push_back({q.x, q.y, q.z, q.w});
    }
    channels.push_back(std::move(ch));
  }
  w.add_animation(std::string(name), std::move(channels));
  w.add_scene(std::string(name), {armature});
  return w.write();
}

}  // namespace quarn::modelgen
