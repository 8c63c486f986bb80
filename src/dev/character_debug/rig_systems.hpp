/*
 * Declares the systems that carry the debugger's state to the scene and the panel. The first seven
 * name the data they use as parameters, while the other six take the whole world. They communicate
 * only through shared resources and components, so the order of the chain decides in which frame a
 * change is seen.
 */
#pragma once
// The debugger's per-frame systems, in the order the plugin chains them:
// switch_character, attach_player, populate_masks, collect_bones, reequip,
// drive_anim, update_equip_transform, (gizmo_input, draw_gizmo,)
// orbit_camera, scroll_panel, apply_buttons, highlight_buttons,
// update_readout, update_pause_label.

#include <optional>

#include "dev/character_debug/character_debug_types.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/scene/animation.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::plugins::character_debug {

// Must precede the systems that use the handles in Rig, because it clears those of the old
// character.
void switch_character(engine::Commands commands, engine::ResMut<Rig> rig, engine::ResMut<Bones> bones,
                      std::optional<engine::Res<CharAssets>> assets);
void attach_player(engine::Commands commands, std::optional<engine::Res<CharAssets>> assets,
                   engine::ResMut<Rig> rig,
                   engine::Query<engine::Entity, engine::Mut<engine::scene::AnimationPlayer>,
                                 engine::Added<engine::scene::AnimationPlayer>>
                       players,
                   engine::Query<engine::Parent> parents, engine::Query<CharRootTag> roots);
void populate_masks(
    std::optional<engine::Res<CharAssets>> assets,
    engine::ResMut<engine::Assets<engine::scene::AnimationGraph>> graphs,
    engine::Query<engine::scene::AnimationTarget, engine::Name, engine::Added<engine::scene::AnimationTarget>> bones);
// Has to run before reequip, so that a right hand found in this frame can receive the item without
// waiting for the next.
void collect_bones(engine::ResMut<Rig> rig, engine::ResMut<Bones> bones,
                   engine::Query<engine::Entity, engine::Name, engine::Added<engine::Name>> named,
                   engine::Query<engine::Parent> parents);
void reequip(engine::Commands commands, engine::ResMut<Rig> rig, engine::Res<Bones> bones,
             std::optional<engine::Res<CharAssets>> assets);
void drive_anim(engine::ResMut<Rig> rig, std::optional<engine::Res<CharAssets>> assets,
                engine::Query<engine::Mut<engine::scene::AnimationPlayer>> players);
// Follows changes of offset, rotation and scale without respawning the item; does nothing while no
// item is held.
void update_equip_transform(engine::Res<Rig> rig, engine::Query<engine::Mut<engine::Transform>> transforms);
void orbit_camera(engine::World& world);
void scroll_panel(engine::World& world);
// Comes before the highlight and text systems so that they show the state after the press.
void apply_buttons(engine::World& world);
void highlight_buttons(engine::World& world);
void update_readout(engine::World& world);
void update_pause_label(engine::World& world);

}  // namespace quarn::plugins::character_debug
