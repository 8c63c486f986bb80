/*
 * Turns each unit's movement and activity into clip weights and speeds on its rig's animation
 * player. Bones are first sorted into the mask groups of the shared graph, and attach_rig_players
 * starts the clips and links the rig root to its player through RigPlayer. From then on
 * drive_animations computes targets, eases AnimState towards them and writes the result to the
 * player. trigger_punch only starts the clip and notes a deadline in AnimState; drive_animations
 * ends the punch when that has passed.
 */
#include "gameplay/units/unit_anim.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "quarn/protocol/balance/state.hpp"

namespace quarn::plugins::units {

namespace {

using game::units::UnitAssets;

// Names are matched exactly, including case: "lowerarm_l" is upper body, while "LowerArm_L" would
// fall into group 0.
constexpr std::array<std::string_view, 17> kUpperBody = {
    "head",       "eyes",       "eyebrows",   "neck_01",    "spine_03",  "Hand_L",    "Hand_R",
    "clavicle_l", "clavicle_r", "UpperArm_L", "UpperArm_R", "lowerarm_l", "lowerarm_r", "ik_hand_l",
    "ik_hand_r",  "ik_hand_gun", "ik_hand_root"};

// The first ancestor (or the entity itself) that is a rig root.
std::optional<engine::Entity> rig_root_of(engine::Entity e, engine::Query<engine::Parent>& parents,
                                          engine::Query<AnimRig>& rigs) {
  // The step limit ends the climb even if the parent links were to form a loop.
  for (int guard = 0; guard < 256; ++guard) {
    if (rigs.contains(e)) return e;
    auto p = parents.get(e);
    if (!p) return std::nullopt;
    e = p->entity;
  }
  return std::nullopt;
}

struct NodeWeight {
  engine::scene::AnimationNodeIndex node;
  float weight;
};

}  // namespace

// A name that matches nothing lands in group 0, so only "spine_02" stays out of both groups.
std::optional<std::uint32_t> bone_mask_group(std::string_view name) {
  if (name == "spine_02") return std::nullopt;
  if (std::find(kUpperBody.begin(), kUpperBody.end(), name) != kUpperBody.end()) return 1;
  if (name.starts_with("finger_") || name.starts_with("indexFinger_") || name.starts_with("thumb_")) return 1;
  return 0;
}

void classify_bone_mask(engine::scene::AnimationGraph& graph, engine::scene::AnimationTargetId target,
                        std::string_view name) {
  if (auto group = bone_mask_group(name)) graph.add_target_to_mask_group(target, *group);
}

bool is_right_hand(std::string_view name) {
  // The bare names pass as well, with 6 and 9 characters; a prefix in front of them is optional.
  return (name.size() > 5 && name.ends_with("Hand_R")) || (name.size() > 8 && name.ends_with("RightHand"));
}

AnimTargets anim_targets(bool moving, double v, double walk, double run, double rate, std::uint8_t state,
                         bool punching) {
  float I = moving ? 0.0f : 1.0f, W = 0.0f, R = 0.0f;
  // The midpoint decides: with walk 2 and run 6, a speed of 3.9 walks and 4 runs. If both are 0,
  // as for a kind the balance does not list, every moving unit runs.
  if (moving) (v < (walk + run) / 2.0 ? W : R) = 1.0f;
  AnimTargets t;
  bool carrying = false;
  // Work states clear the movement weights, so the work clip replaces them. States 6 and 8 keep
  // them and only send them to the masked slots below, where they play together with the carrying
  // clip.
  switch (state) {
    case 2: case 3: I = W = R = 0.0f; t.mining = 1.0f; break;
    case 4: I = W = R = 0.0f; t.digging = 1.0f; break;
    case 5: case 7: case 9: I = W = R = 0.0f; t.gathering = 1.0f; break;
    case 6: case 8: carrying = true; break;
    default: break;
  }
  // Movement is turned down but not off, so the punch dominates; a walk weight of 1 becomes 0.15.
  // Work and carrying weights are left as they are.
  if (punching) {
    I *= 0.15f;
    W *= 0.15f;
    R *= 0.15f;
  }
  (carrying ? t.idle_masked : t.idle) = I;
  (carrying ? t.walking_masked : t.walking) = W;
  (carrying ? t.running_masked : t.running) = R;
  t.carrying = carrying ? 1.0f : 0.0f;
  const double u = moving ? v * rate : 0.0;
  // The rate cancels out, leaving v / walk: with walk 2, v 3 and rate 4 this is 12 / 8 = 1.5. A
  // standing unit gets the lower limit of 0.6, which its walk clip uses while fading out. The test
  // for a positive divisor avoids dividing by zero.
  t.walk_speed = walk * rate > 0.0 ? static_cast<float>(std::clamp(u / (walk * rate), 0.6, 1.8)) : 1.0f;
  t.run_speed = run * rate > 0.0 ? static_cast<float>(std::clamp(u / (run * rate), 0.7, 1.6)) : 1.0f;
  return t;
}

void blend_towards(AnimState& s, const AnimTargets& t, float dt) {
  // The exponential makes the blend independent of the frame rate: one step of 0.1 s covers about
  // 63% of the gap, and so do two steps of 0.05 s.
  const float k = 1.0f - std::exp(-10.0f * dt);
  auto move = [k](float& w, float target) { w += (target - w) * k; };
  move(s.idle, t.idle);
  move(s.walking, t.walking);
  move(s.running, t.running);
  move(s.idle_masked, t.idle_masked);
  move(s.walking_masked, t.walking_masked);
  move(s.running_masked, t.running_masked);
  move(s.mining, t.mining);
  move(s.digging, t.digging);
  move(s.gathering, t.gathering);
  move(s.carrying, t.carrying);
}

void populate_anim_masks(
    std::optional<engine::Res<UnitAssets>> assets, engine::ResMut<engine::Assets<engine::scene::AnimationGraph>> graphs,
    engine::Query<engine::scene::AnimationTarget, engine::Name, engine::Added<engine::scene::AnimationTarget>> bones) {
  if (bones.empty() || !assets) return;
  // Looks the graph up read-only first, so mutable access is taken only when new bones have come
  // and the graph exists.
  if (!graphs.read().get((*assets)->graph)) return;
  engine::scene::AnimationGraph* graph = graphs->get_mut((*assets)->graph);
  for (auto [target, name] : bones) classify_bone_mask(*graph, target.id, name.value);
}

void attach_rig_players(engine::Commands commands, std::optional<engine::Res<UnitAssets>> assets,
                        engine::Query<engine::Entity, engine::Mut<engine::scene::AnimationPlayer>,
                                      engine::Added<engine::scene::AnimationPlayer>> players,
                        engine::Query<engine::Parent> parents, engine::Query<AnimRig> rigs) {
  if (!assets) return;
  const UnitAssets& a = **assets;
  for (auto [e, player] : players) {
    const auto root = rig_root_of(e, parents, rigs);
    // Players that do not sit under an AnimRig belong to something else and are left alone.
    if (!root) continue;
    commands.entity(e).insert(engine::scene::AnimationGraphHandle{a.graph});
    // Weight 1 here and 0 for the clips below match the defaults of AnimState, so the first blend
    // starts from what is playing.
    player->start(a.idle).repeat().set_weight(1.0f);
    auto rig = rigs.get(*root);
    const bool idle_only = rig && rig->idle_only;
    // These clips start silent because drive_animations only adjusts clips that are already active
    // and never starts one. On an idle-only rig its lookups for them find nothing and are skipped.
    if (!idle_only) {
      for (auto node : {a.walking, a.running, a.mining, a.digging, a.gathering, a.carrying, a.idle_masked,
                        a.walking_masked, a.running_masked}) {
        player->start(node).repeat().set_weight(0.0f);
      }
    }
    commands.entity(*root).insert(RigPlayer{e});
  }
}

void drive_animations(std::optional<engine::Res<UnitAssets>> assets, engine::Res<engine::Time> time,
                      engine::Res<clock::GameClock> clock, engine::Query<Unit, RigPlayer, engine::Mut<AnimState>> units,
                      engine::Query<engine::Mut<engine::scene::AnimationPlayer>> players) {
  if (!assets) return;
  const UnitAssets& a = **assets;
  const float dt = time->delta_secs();
  // Two clocks are in use: blending and the punch deadline follow the engine's Time, while travel
  // along the route follows GameClock.
  const float T = time->elapsed_secs();
  const double t = clock->time, r = clock->rate;
  const auto balance_ptr = protocol::balance::current_balance();
  const protocol::balance::Balance& balance = *balance_ptr;
  for (auto [unit, rig, anim] : units) {
    auto player_item = players.get(rig.player);
    if (!player_item) continue;
    auto& player = *player_item;
    AnimState& s = *anim;
    // A far rig is paused once and then skipped, so its weights stay frozen and a punch deadline
    // is not looked at until it is near again.
    if (s.far) {
      if (s.paused) continue;
      player->pause_all();
      s.paused = true;
      continue;
    }
    if (s.paused) {
      player->resume_all();
      s.paused = false;
    }
    const bool moving = unit.route && unit.route->travelling(t);
    double walk = 0.0, run = 0.0;
    if (auto it = balance.people.speeds.find(unit.record.kind); it != balance.people.speeds.end()) {
      walk = it->second.walk;
      run = it->second.run;
    }
    bool punching = s.mode != 0 && T < s.punch_until;
    // Runs once per punch, since mode is reset here. A punch started at 10 s ends on the first
    // update at or after about 12.23 s.
    if (s.mode != 0 && !punching) {
      s.mode = 0;
      player->stop(a.fight_punching);
    }
    const AnimTargets target = anim_targets(moving, unit.route ? unit.route->speed : 0.0, walk, run, r,
                                            static_cast<std::uint8_t>(unit.record.activity), punching);
    blend_towards(s, target, dt);
    const NodeWeight weights[] = {{a.idle, s.idle},           {a.walking, s.walking},
                                  {a.running, s.running},     {a.idle_masked, s.idle_masked},
                                  {a.walking_masked, s.walking_masked}, {a.running_masked, s.running_masked},
                                  {a.mining, s.mining},       {a.digging, s.digging},
                                  {a.gathering, s.gathering}, {a.carrying, s.carrying}};
    // Writes go around change detection, so a player whose weights and speeds all stayed the same
    // is not marked as changed; set_changed below reports the real changes.
    auto& p = player.bypass_change_detection();
    bool changed = false;
    for (const NodeWeight& nw : weights) {
      if (auto* active = p.animation_mut(nw.node); active && active->weight() != nw.weight) {
        active->set_weight(nw.weight);
        changed = true;
      }
    }
    for (auto [node, speed] : {std::pair{a.walking, target.walk_speed}, std::pair{a.walking_masked, target.walk_speed},
                               std::pair{a.running, target.run_speed}, std::pair{a.running_masked, target.run_speed}}) {
      if (auto* active = p.animation_mut(node); active && active->speed() != speed) {
        active->set_speed(speed);
        changed = true;
      }
    }
    // Holds the punch at full weight; its clip is not in the weights table, so the blend above
    // never touches it.
    if (s.mode == 1 && punching) {
      if (auto* active = p.animation_mut(a.fight_punching)) {
        active->set_weight(1.0f);
        changed = true;
      }
    }
    if (changed) player.set_changed();
  }
}

void trigger_punch(engine::MessageReader<PunchCommand> commands, engine::Res<engine::Time> time,
                   std::optional<engine::Res<UnitAssets>> assets,
                   engine::Query<RigPlayer, engine::Mut<AnimState>, engine::With<game::units::Selected>> units,
                   engine::Query<engine::Mut<engine::scene::AnimationPlayer>> players) {
  for ([[maybe_unused]] const PunchCommand& c : commands.read()) {
    if (!assets) continue;
    const float T = time->elapsed_secs();
    for (auto [rig, anim] : units) {
      auto player = players.get(rig.player);
      if (!player) continue;
      (*player)->start((*assets)->fight_punching).set_repeat(engine::scene::RepeatAnimation::never()).set_weight(1.0f);
      anim->mode = 1;
      // The deadline is overwritten, not extended, so a second punch one second later lasts its
      // own full length from that moment.
      anim->punch_until = T + kPunchSeconds;
    }
  }
}

void resolve_hand_bones(engine::Commands commands,
                        engine::Query<engine::Entity, engine::Name, engine::Changed<engine::Name>> named,
                        engine::Query<engine::Parent> parents, engine::Query<AnimRig> rigs) {
  for (auto [e, name] : named) {
    if (!is_right_hand(name.value)) continue;
    // The link goes on the rig root, so the hand can be found from there without searching the
    // skeleton. A matching bone outside any rig is ignored.
    if (auto root = rig_root_of(e, parents, rigs)) commands.entity(*root).insert(HandBone{e});
  }
}

}  // namespace quarn::plugins::units
