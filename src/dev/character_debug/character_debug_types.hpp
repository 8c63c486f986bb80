#pragma once
// The character debugger's state: the rig being edited (character, animation
// layers, the item hung on a bone and its placement relative to that bone,
// the gizmo), the bones of the current character, the orbit camera, the
// loaded assets, the panel's markers and what each panel button does.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "quarn/engine/asset.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/scene/animation.hpp"
#include "quarn/engine/scene/gltf.hpp"

namespace quarn::plugins::character_debug {

struct AssetEntry {
  std::string_view label;
  std::string_view path;  // empty: no model
};

inline constexpr std::array<AssetEntry, 3> kCharacters{{
    {"Re", "models/characters/king.glb"},
    {"Popolano M", "models/characters/peasant_male.glb"},
    {"Popolana F", "models/characters/peasant_female.glb"},
}};
inline constexpr std::array<AssetEntry, 9> kAnimations{{
    {"Idle", "animations/idle.glb"},
    {"Walk", "animations/walking.glb"},
    {"Run", "animations/running.glb"},
    {"Punch", "animations/fight_punching.glb"},
    {"Mining", "animations/mining.glb"},
    {"Digging", "animations/digging.glb"},
    {"Gathering", "animations/gathering.glb"},
    {"Carry(arm)", "animations/carrying_arm_only.glb"},
    {"Turn R", "animations/90_deg_right_turn.glb"},
}};
inline constexpr std::array<AssetEntry, 6> kEquipment{{
    {"None", ""},
    {"Pickaxe", "models/instruments/SM_Item_Pickaxe_01.glb"},
    {"Shovel", "models/instruments/SM_Item_Shovel_01.glb"},
    {"Log", "models/nature/trees/SM_Prop_Log_01.glb"},
    {"Rock Stone", "models/nature/rocks/SM_Env_Rock_02.glb"},
    {"Rock Iron", "models/nature/rocks/SM_Env_Rock_04.glb"},
}};

// The neutral item scale: the bones are in centimetres under the skeleton's 0.01.
inline constexpr float kNeutralScale = 100.0f;
// The panel's width in logical pixels: the pointer left of it is over the panel.
inline constexpr float kPanelWidth = 272.0f;

enum class GizmoMode : std::uint8_t { Move = 0, Rot = 1, Scale = 2 };

// The whole editing state.
struct Rig {
  std::size_t character = 0;
  std::size_t base_anim = 0;
  std::size_t equip = 1;
  std::optional<engine::Entity> player;        // carries the character's animation player
  std::optional<engine::Entity> root;          // the character's scene root
  std::optional<engine::Entity> equip_entity;  // the item hung on the bone
  std::size_t overlay_anim = 7;
  glm::vec3 offset{0.0f};                      // in the bone's local space
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // relative to the bone, unit length
  float scale = kNeutralScale;
  float overlay_weight = 1.0f;  // 0..1
  std::uint8_t axis = 1;        // 0 X, 1 Y, 2 Z
  GizmoMode mode = GizmoMode::Move;
  bool paused = false;
  bool pause_applied = false;
  bool dragging = false;
  bool layer_on = false;
  bool respawn_pending = true;
  bool reequip_pending = false;
  bool auto_hand = true;  // the next right-hand bone found becomes the selected one
};

struct Bones {
  std::vector<std::pair<std::string, engine::Entity>> list;  // discovery order, names unique
  std::size_t selected = 0;                                  // may lie outside the list
  bool has_selection() const { return selected < list.size(); }
};

struct DebugCam {
  float yaw = 0.6f;
  float pitch = 0.3f;     // within ±1.4
  float distance = 2.4f;  // within 0.4..12
  glm::vec3 target{0.0f, 0.55f, 0.0f};
};

// One animation's three clip nodes: whole body, lower body, upper body.
struct AnimNodes {
  engine::scene::AnimationNodeIndex full = 0, lower = 0, upper = 0;
};

struct CharAssets {
  std::vector<std::pair<std::string_view, engine::Handle<engine::scene::GltfModel>>> characters;
  std::vector<AnimNodes> anim_nodes;
  std::vector<std::pair<std::string_view, std::optional<engine::Handle<engine::scene::GltfModel>>>> equipment;
  engine::Handle<engine::scene::AnimationGraph> graph;
};

struct CharRootTag {};
struct PanelRoot {};
struct ReadoutText {};
struct PauseLabel {};

// What a panel button does: the tag, a small payload (mode or axis) and an index.
struct Action {
  enum class Tag : std::uint8_t {
    Character = 0,
    BaseAnim = 1,
    Equip = 2,
    TogglePause = 3,
    PrevBone = 4,
    NextBone = 5,
    HandBone = 6,
    Mode = 7,
    ScaleUp = 8,
    ScaleDown = 9,
    Axis = 10,
    Copy = 11,
    ResetTransform = 12,
    ToggleLayer = 13,
    OverlayAnim = 14,
    WeightUp = 15,
    WeightDown = 16,
  };
  Tag tag = Tag::TogglePause;
  std::uint8_t small = 0;
  std::uint32_t index = 0;

  static Action of(Tag t) { return {t, 0, 0}; }
  static Action with_index(Tag t, std::uint32_t i) { return {t, 0, i}; }
  static Action with_small(Tag t, std::uint8_t s) { return {t, s, 0}; }
  bool operator==(const Action&) const = default;
};

}  // namespace quarn::plugins::character_debug
