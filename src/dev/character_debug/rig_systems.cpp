/*
 * Runs the character debugger frame by frame: it spawns the chosen character, finds its animation
 * player and bones as the scene appears, hangs the chosen item on a bone and keeps animation,
 * camera and panel in step with the state. Rig and Bones are the shared state, and work is handed
 * over through flags in Rig: respawn_pending starts a rebuild, and the right hand turning up
 * raises reequip_pending. Buttons are read after the systems that act on that state, so a press
 * reaches the character or item in the next frame. The panel's colours and texts are refreshed
 * last and show it at once.
 */
#include "dev/character_debug/rig_systems.hpp"

#include <cmath>

#include "dev/character_debug/anchor_copy.hpp"
#include "dev/character_debug/rig_rules.hpp"
#include "gameplay/units/unit_anim.hpp"
#include "gameplay/units/unit_scale.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/scene.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::character_debug {
namespace {

namespace ui = engine::ui;
namespace scene = engine::scene;
using engine::Entity;

// The first entity from `e` up its parents (itself first) for which `stop` says yes.
template <typename F>
std::optional<Entity> walk_up(Entity e, engine::Query<engine::Parent>& parents, F&& stop) {
  // The limit ends the walk even if the parent links formed a loop. Depth 0 is the entity itself,
  // so at most 255 ancestors are tested.
  for (int depth = 0; depth < 256; ++depth) {
    if (stop(e)) return e;
    auto p = parents.get(e);
    if (!p) return std::nullopt;
    e = p->entity;
  }
  return std::nullopt;
}

// Shared by the spawn in reequip and the update each frame, so a new item starts exactly where the
// later updates keep it. The result is relative to the bone, the item's parent.
engine::Transform equip_transform(const Rig& rig) {
  engine::Transform t;
  t.translation = glm::dvec3(rig.offset);
  t.rotation = rig.rotation;
  t.scale = glm::vec3(rig.scale);
  return t;
}

bool shift_held(const engine::World& world) {
  const auto* keys = world.get_resource<engine::ButtonInput<engine::KeyCode>>();
  return keys && (keys->pressed(engine::KeyCode::ShiftLeft) || keys->pressed(engine::KeyCode::ShiftRight));
}

// Empty when there is no primary window, as in a headless run; the callers then treat the pointer
// as not over the panel.
std::optional<glm::vec2> pointer_of(engine::World& world) {
  for (const engine::Window& w : world.query<engine::Window, engine::With<engine::PrimaryWindow>>()) {
    return w.cursor_position();
  }
  return std::nullopt;
}

// A missing resource and a NaN or infinite delta both read as 0, which the callers take as no
// scrolling, so a bad value never reaches the camera distance or the panel offset.
float wheel_y(const engine::World& world) {
  const auto* s = world.get_resource<engine::AccumulatedMouseScroll>();
  return s && std::isfinite(s->delta.y) ? s->delta.y : 0.0f;
}

}  // namespace

void switch_character(engine::Commands commands, engine::ResMut<Rig> rig, engine::ResMut<Bones> bones,
                      std::optional<engine::Res<CharAssets>> assets) {
  // Without the assets the flag stays raised, so the request waits for a later frame.
  if (!assets || !rig.read().respawn_pending) return;
  Rig& r = *rig;
  r.respawn_pending = false;
  if (r.root) commands.entity(*r.root).despawn_recursive();
  r.root.reset();
  r.player.reset();
  // The item needs no despawn of its own: it is a child of a bone below the root and goes with the
  // recursive despawn. Only the stored handles must be cleared, or later systems would use dead
  // entities.
  r.equip_entity.reset();
  bones->list.clear();
  bones->selected = 0;
  // Lets collect_bones pick the right hand again in the new skeleton.
  r.auto_hand = true;
  const auto& characters = (*assets)->characters;
  // An index past the end leaves no character at all: the old one is already gone and root stays
  // empty.
  if (r.character >= characters.size()) return;
  r.root = commands
               .spawn(CharRootTag{}, scene::SceneRoot{characters[r.character].second, 0}, engine::Visibility::Inherited,
                      engine::Transform::from_scale(glm::vec3(units::unit_scale())))
               .id();
}

void attach_player(engine::Commands commands, std::optional<engine::Res<CharAssets>> assets, engine::ResMut<Rig> rig,
                   engine::Query<Entity, engine::Mut<scene::AnimationPlayer>, engine::Added<scene::AnimationPlayer>>
                       players,
                   engine::Query<engine::Parent> parents, engine::Query<CharRootTag> roots) {
  if (!assets) return;
  for (auto [e, player] : players) {
    // The item's own scene has a player too: it is not the character's.
    bool in_item = false;
    const auto hit = walk_up(e, parents, [&](Entity x) {
      // The item hangs below the character's root, so its player would reach the root too. Testing
      // for the item at each step on the way up tells the two apart.
      if (rig.read().equip_entity && x == *rig.read().equip_entity) in_item = true;
      return in_item || roots.contains(x);
    });
    if (!hit || in_item) continue;
    commands.entity(e).insert(scene::AnimationGraphHandle{(*assets)->graph});
    for (const AnimNodes& n : (*assets)->anim_nodes) {
      // Each clip loops from the start at weight 0, so nothing shows until drive_anim raises a
      // weight, and changing animation is then only a change of weights.
      for (auto node : {n.full, n.lower, n.upper}) player->play(node).repeat().set_weight(0.0f);
    }
    rig->player = e;
  }
}

void populate_masks(
    std::optional<engine::Res<CharAssets>> assets, engine::ResMut<engine::Assets<scene::AnimationGraph>> graphs,
    engine::Query<scene::AnimationTarget, engine::Name, engine::Added<scene::AnimationTarget>> bones) {
  // Leaves before get_mut, so the graph is opened for writing only when it is loaded and new
  // targets have arrived.
  if (!assets || bones.empty() || !graphs.read().get((*assets)->graph)) return;
  scene::AnimationGraph* graph = graphs->get_mut((*assets)->graph);
  for (auto [target, name] : bones) units::classify_bone_mask(*graph, target.id, name.value);
}

void collect_bones(engine::ResMut<Rig> rig, engine::ResMut<Bones> bones,
                   engine::Query<Entity, engine::Name, engine::Added<engine::Name>> named,
                   engine::Query<engine::Parent> parents) {
  const Rig& seen = rig.read();
  if (!seen.root) return;
  for (auto [e, name] : named) {
    bool in_item = false;
    const auto hit = walk_up(e, parents, [&](Entity x) {
      if (seen.equip_entity && x == *seen.equip_entity) in_item = true;
      return in_item || x == *seen.root;
    });
    if (!hit || in_item) continue;
    auto& list = bones->list;
    // The first entity with a name wins; later ones with the same name are dropped, so names in
    // the list are unique.
    if (std::any_of(list.begin(), list.end(), [&](const auto& b) { return b.first == name.value; })) continue;
    list.emplace_back(name.value, e);
    // Happens once per character: clearing auto_hand keeps bones that arrive later from overriding
    // a selection. The index is that of the entry just appended, so with five bones listed it is
    // 4.
    if (seen.auto_hand && units::is_right_hand(name.value)) {
      bones->selected = list.size() - 1;
      rig->auto_hand = false;
      rig->reequip_pending = true;
    }
  }
}

void reequip(engine::Commands commands, engine::ResMut<Rig> rig, engine::Res<Bones> bones,
             std::optional<engine::Res<CharAssets>> assets) {
  // The request stays pending until a bone is selected, since the item needs a parent to hang on.
  if (!assets || !rig.read().reequip_pending || !bones->has_selection()) return;
  Rig& r = *rig;
  r.reequip_pending = false;
  if (r.equip_entity) commands.entity(*r.equip_entity).despawn_recursive();
  r.equip_entity.reset();
  const auto& equipment = (*assets)->equipment;
  // An entry without a scene only removes the old item; the handle is already cleared by then.
  if (r.equip >= equipment.size() || !equipment[r.equip].second) return;
  r.equip_entity = commands
                       .spawn(scene::SceneRoot{*equipment[r.equip].second, 0}, engine::Visibility::Inherited,
                              equip_transform(r))
                       .set_parent(bones->list[bones->selected].second)
                       .id();
}

void drive_anim(engine::ResMut<Rig> rig, std::optional<engine::Res<CharAssets>> assets,
                engine::Query<engine::Mut<scene::AnimationPlayer>> players) {
  if (!assets || !rig.read().player) return;
  auto player = players.get(*rig.read().player);
  if (!player) return;
  auto& p = *player;
  Rig& r = *rig;
  if (r.paused) {
    // pause_applied records what the player was last told, so pausing and resuming are each sent
    // once per change. While paused the weights are left alone, and a new choice shows after
    // resuming.
    if (!r.pause_applied) {
      p->pause_all();
      r.pause_applied = true;
    }
    return;
  }
  if (r.pause_applied) {
    p->resume_all();
    r.pause_applied = false;
  }
  const auto weights = anim_weights(r);
  const auto& nodes = (*assets)->anim_nodes;
  for (std::size_t i = 0; i < nodes.size() && i < weights.size(); ++i) {
    // The order full, lower, upper must match the columns of anim_weights. With base 0 and overlay
    // 4 layered at full weight, node 0 gets 0, 1, 0 and node 4 gets 0, 0, 1.
    const scene::AnimationNodeIndex ids[3] = {nodes[i].full, nodes[i].lower, nodes[i].upper};
    for (int k = 0; k < 3; ++k) {
      if (const auto* active = p.read().animation(ids[k]); active && active->weight() == weights[i][k]) continue;
      if (auto* active = p->animation_mut(ids[k])) active->set_weight(weights[i][k]);
    }
  }
}

void update_equip_transform(engine::Res<Rig> rig, engine::Query<engine::Mut<engine::Transform>> transforms) {
  if (!rig->equip_entity) return;
  if (auto t = transforms.get(*rig->equip_entity)) t->set_if_neq(equip_transform(*rig));
}

void orbit_camera(engine::World& world) {
  auto& cam = world.resource_mut<DebugCam>();
  bool replace = false;
  const auto* mouse = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
  const auto* motion = world.get_resource<engine::AccumulatedMouseMotion>();
  if (mouse && motion && mouse->pressed(engine::MouseButton::Right) && motion->delta != glm::vec2(0.0f) &&
      std::isfinite(motion->delta.x) && std::isfinite(motion->delta.y)) {
    cam.yaw -= motion->delta.x * 0.008f;
    // The limit of 1.4 radians, about 80 degrees, stops short of straight up or down, where the
    // view direction would be parallel to the up vector given to looking_at.
    cam.pitch = std::clamp(cam.pitch + motion->delta.y * 0.008f, -1.4f, 1.4f);
    replace = true;
  }
  const auto pointer = pointer_of(world);
  const float wy = wheel_y(world);
  if (!shift_held(world) && !(pointer && pointer->x < kPanelWidth) && wy != 0.0f) {
    // Zoom is a factor, so equal steps forward and back cancel out within the limits: one unit
    // takes 5 to about 4.52, and the opposite one returns it to 5.
    cam.distance = std::clamp(cam.distance * std::exp(-0.1f * wy), 0.4f, 12.0f);
    replace = true;
  }
  if (!replace) return;
  std::vector<Entity> cams;
  for (Entity e : world.query<Entity, engine::With<engine::render::Camera3d>>()) cams.push_back(e);
  // With no 3D camera or several there is no single one to move; the new angles and distance are
  // still kept in DebugCam.
  if (cams.size() != 1) return;
  if (auto* t = world.get_mut<engine::Transform>(cams.front())) {
    *t = engine::Transform::from_translation(glm::dvec3(camera_position(cam)))
             .looking_at(glm::dvec3(cam.target), {0, 1, 0});
  }
}

void scroll_panel(engine::World& world) {
  const float wy = wheel_y(world);
  const auto pointer = pointer_of(world);
  // Complements the test in orbit_camera: left of kPanelWidth the wheel scrolls the panel, from
  // that edge on it zooms, and with Shift it does neither.
  if (wy == 0.0f || shift_held(world) || !pointer || pointer->x >= kPanelWidth) return;
  for (auto sp : world.query<engine::Mut<ui::ScrollPosition>, engine::With<PanelRoot>>()) {
    // Scrolling up lowers the offset, stopping at the top: from 50, one unit gives 22 and the next
    // gives 0. No lower end of the content is enforced here.
    sp->y = std::max(sp.read().y - 28.0f * wy, 0.0f);
  }
}

void apply_buttons(engine::World& world) {
  // Presses are gathered first because applying them changes resources, and copying takes the
  // whole world, which should not happen during the query.
  std::vector<Action> pressed;
  for (auto [action, interaction] :
       world.query<Action, ui::Interaction, engine::Changed<ui::Interaction>>()) {
    if (interaction == ui::Interaction::Pressed) pressed.push_back(action);
  }
  for (const Action& a : pressed) {
    if (apply_action(world.resource_mut<Rig>(), world.resource_mut<Bones>(), a)) copy_equip_anchor(world);
  }
}

void highlight_buttons(engine::World& world) {
  // A copy, so no reference into the world is held while the query writes colours.
  const Rig rig = world.resource<Rig>();
  for (auto [action, interaction, bg, border] :
       world.query<Action, ui::Interaction, engine::Mut<ui::BackgroundColor>, engine::Mut<ui::BorderColor>>()) {
    const ButtonLook look = button_look(action_active(rig, action), interaction);
    bg.set_if_neq(ui::BackgroundColor{look.background});
    border.set_if_neq(ui::BorderColor{look.border});
  }
}

void update_readout(engine::World& world) {
  const std::string text = readout_text(world.resource<Rig>(), world.resource<Bones>());
  for (auto t : world.query<engine::Mut<ui::Text>, engine::With<ReadoutText>>()) {
    if (t.read().value != text) t->value = text;
  }
}

void update_pause_label(engine::World& world) {
  const char* label = world.resource<Rig>().paused ? "PLAY" : "PAUSE";
  for (auto t : world.query<engine::Mut<ui::Text>, engine::With<PauseLabel>>()) {
    if (t.read().value != label) t->value = label;
  }
}

}  // namespace quarn::plugins::character_debug
