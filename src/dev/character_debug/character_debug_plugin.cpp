/*
 * Wires the debugger together: build registers the shared resources, the start-up systems and one
 * ordered chain of per-frame systems, which pass their state through resources such as Rig and
 * Bones. The assembling function puts the engine's plugins in first, then the interface, then the
 * debugger itself. Its options choose a headless set of defaults and leave out the renderer.
 */
#include "dev/character_debug/character_debug_plugin.hpp"

#include "dev/character_debug/character_debug_types.hpp"
#include "dev/character_debug/debug_scene.hpp"
#include "dev/character_debug/gizmo.hpp"
#include "dev/character_debug/rig_systems.hpp"
#include "kit/ui_font/ui_font_plugin.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/scene.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::character_debug {

void CharacterDebugPlugin::build(engine::App& app) const {
  app.init_resource<Rig>().init_resource<Bones>().init_resource<DebugCam>();
  app.insert_resource(engine::render::AmbientLight3d{engine::render::AmbientLight{glm::vec3(1.0f), 700.0f}});
  app.add_systems(engine::Startup, engine::systems(setup_scene, setup_assets, setup_ui));
  // Chained, so the systems run in the listed order: draw_gizmo comes after gizmo_input and draws
  // the handles at the offset, and with the axis, that this frame's input has just set.
  app.add_systems(engine::Update,
                  engine::chain(switch_character, attach_player, populate_masks, collect_bones, reequip, drive_anim,
                                update_equip_transform, gizmo_input, draw_gizmo, orbit_camera, scroll_panel,
                                apply_buttons, highlight_buttons, update_readout, update_pause_label));
}

void assemble_character_app(engine::App& app, const CharacterAppOptions& options) {
  engine::register_asset_source(app);
  app.insert_resource(engine::render::ClearColor{engine::ui::Color::srgba(0.10f, 0.11f, 0.13f, 1.0f).linear});
  engine::DefaultPlugins defaults = options.window ? engine::DefaultPlugins{} : engine::DefaultPlugins::headless();
  defaults.window.primary_window->title = "Quarn \xE2\x80\x94 Character Debug";
  app.add_plugins(defaults);
  if (options.render) app.add_plugins(engine::render::RenderPlugin{});
  // The check adds it just when no plugin above has, so it is there once whether or not the
  // renderer was asked for.
  if (!app.is_plugin_added<engine::scene::ScenePlugin>()) app.add_plugins(engine::scene::ScenePlugin{});
  app.add_plugins(engine::ui::UiPlugin{});
  app.add_plugins(ui_font::UiFontPlugin{});
  app.add_plugins(CharacterDebugPlugin{});
}

}  // namespace quarn::plugins::character_debug
