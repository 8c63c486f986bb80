#pragma once
// Animation of unit rigs: the bone mask groups (upper body 1, the rest 0), the
// blend state each rig moves towards the pose its movement and work call for,
// and the punch of the developer console.

#include <cstdint>
#include <optional>
#include <string_view>

#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "shared/console_types.hpp"
#include "world/clock/clock_types.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/scene/animation.hpp"

namespace quarn::plugins::units {

// Marks a rig root; an idle-only rig runs just the idle clip.
struct AnimRig {
  bool idle_only = false;
};
// The entity carrying the rig's animation player.
struct RigPlayer {
  engine::Entity player;
};
// The rig's right-hand bone.
struct HandBone {
  engine::Entity bone;
};

struct AnimState {
  std::uint32_t mode = 0;  // 0 normal, 1 punching
  float punch_until = 0.0f;
  float idle = 1.0f, walking = 0.0f, running = 0.0f;
  float idle_masked = 0.0f, walking_masked = 0.0f, running_masked = 0.0f;
  float mining = 0.0f, digging = 0.0f, gathering = 0.0f, carrying = 0.0f;
  bool far = false;
  bool paused = false;
};

inline constexpr float kPunchSeconds = 2.2333333f;

// Puts the bone into mask group 1 (upper body), 0 (the rest) or none ("spine_02").
void classify_bone_mask(engine::scene::AnimationGraph& graph, engine::scene::AnimationTargetId target,
                        std::string_view name);
// The group classify_bone_mask picks, or none.
std::optional<std::uint32_t> bone_mask_group(std::string_view name);

// A hand bone: ends with "Hand_R" (longer than 5) or "RightHand" (longer than 8).
bool is_right_hand(std::string_view name);

// The blend targets of one unit and its playback speeds.
struct AnimTargets {
  float idle = 0, walking = 0, running = 0, idle_masked = 0, walking_masked = 0, running_masked = 0;
  float mining = 0, digging = 0, gathering = 0, carrying = 0;
  float walk_speed = 1.0f, run_speed = 1.0f;
};
// moving: the unit travels now; v its path speed; walk/run the kind's
// reference speeds; rate the game rate; punching: a punch is running.
AnimTargets anim_targets(bool moving, double v, double walk, double run, double rate, std::uint8_t state,
                         bool punching);
// Moves every weight of `s` towards `t` by k = 1 - e^(-10 dt).
void blend_towards(AnimState& s, const AnimTargets& t, float dt);

void populate_anim_masks(
    std::optional<engine::Res<game::units::UnitAssets>> assets,
    engine::ResMut<engine::Assets<engine::scene::AnimationGraph>> graphs,
    engine::Query<engine::scene::AnimationTarget, engine::Name, engine::Added<engine::scene::AnimationTarget>> bones);
void attach_rig_players(
    engine::Commands commands, std::optional<engine::Res<game::units::UnitAssets>> assets,
    engine::Query<engine::Entity, engine::Mut<engine::scene::AnimationPlayer>,
                  engine::Added<engine::scene::AnimationPlayer>> players,
    engine::Query<engine::Parent> parents, engine::Query<AnimRig> rigs);
void drive_animations(std::optional<engine::Res<game::units::UnitAssets>> assets, engine::Res<engine::Time> time,
                      engine::Res<clock::GameClock> clock,
                      engine::Query<Unit, RigPlayer, engine::Mut<AnimState>> units,
                      engine::Query<engine::Mut<engine::scene::AnimationPlayer>> players);
// "/punch": the selected units punch once.
struct PunchCommand {};

void trigger_punch(engine::MessageReader<PunchCommand> commands, engine::Res<engine::Time> time,
                   std::optional<engine::Res<game::units::UnitAssets>> assets,
                   engine::Query<RigPlayer, engine::Mut<AnimState>, engine::With<game::units::Selected>> units,
                   engine::Query<engine::Mut<engine::scene::AnimationPlayer>> players);
void resolve_hand_bones(engine::Commands commands,
                        engine::Query<engine::Entity, engine::Name, engine::Changed<engine::Name>> named,
                        engine::Query<engine::Parent> parents, engine::Query<AnimRig> rigs);

}  // namespace quarn::plugins::units
