/*
 * Puts the editor application together and sets up its world. The assembly function installs the
 * engine plugins first and the editor plugin last; that plugin loads the optional start file into
 * the document, takes the undo history from it, registers the shared resources and fixes the order
 * of the frame's systems. Dialogs and input run first, then the scene follows the document, then
 * the history check compares it, and the interface is drawn last. Edits made by a panel are
 * therefore seen by the history check of the next frame.
 */
#include "dev/editor/editor_plugin.hpp"

#include <fmt/format.h>

#include "dev/editor/autoshot.hpp"
#include "dev/editor/camera_viewport.hpp"
#include "dev/editor/catalog.hpp"
#include "dev/editor/dialogs_system.hpp"
#include "dev/editor/editor_doc.hpp"
#include "dev/editor/editor_state.hpp"
#include "dev/editor/editor_ui.hpp"
#include "dev/editor/input_systems.hpp"
#include "dev/editor/inspector_panel.hpp"
#include "dev/editor/orbit.hpp"
#include "dev/editor/plot_previews.hpp"
#include "dev/editor/scene_sync.hpp"
#include "dev/editor/thumb_gen.hpp"
#include "dev/editor/viewport_gizmos.hpp"
#include "kit/composite/composite_plugin.hpp"
#include "kit/shaders/game_shaders.hpp"
#include "kit/ui_font/ui_font_plugin.hpp"
#include "world/farm/plot_preview.hpp"
#include "world/scatter/scatter_previews.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/render/camera.hpp"
#include "quarn/engine/render/gizmos.hpp"
#include "quarn/engine/render/picking.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/render/screenshot.hpp"
#include "quarn/engine/scene/scene.hpp"
#include "quarn/engine/ui/imgui.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::editor {
namespace fs = std::filesystem;
namespace {

auto logger() { return core::log("quarn_game::plugins::editor"); }

void setup_scene(engine::World& world) {
  const EditCam cam = world.resource<EditCam>();
  engine::render::Camera3d camera;
  camera.camera.clear_color = viewport_clear_color();
  world.spawn(camera, SceneCam{}, camera_pose(cam), engine::Visibility::Inherited);

  engine::render::DirectionalLight3d sun;
  sun.light.color = glm::vec3(1.0f);
  sun.light.illuminance = 10000.0f;
  sun.light.shadows = true;
  sun.light.depth_bias = 0.02f;
  sun.light.normal_bias = 1.8f;
  world.spawn(sun, engine::Transform{}.looking_at(glm::normalize(glm::dvec3(-0.4, -1.0, -0.6)), {0, 1, 0}));

  // The floor disc needs a live renderer; without one the rest of the scene is still spawned.
  if (auto* ctx = world.get_resource_mut<engine::render::RenderContext>(); ctx && ctx->renderer) {
    auto mesh = ctx->add_mesh(engine::render::make_disc(14.0f, 32), true);
    engine::render::StandardMaterial m;
    m.base_color = engine::ui::Color::srgba(0.17f, 0.18f, 0.21f, 1.0f).linear;
    m.perceptual_roughness = 0.95f;
    m.metallic = 0.0f;
    m.reflectance = 0.5f;
    auto material = ctx->renderer->add_material(m);
    // Both results are optional and are dereferenced below. The quaternion (w 0.707, x -0.707) is
    // a turn of -90 degrees about X, which takes the disc's normal from +Z to +Y.
    if (mesh && material) {
      // The disc is made in the XY plane: turned to lie on the ground facing +Y.
      const engine::Transform flat = engine::Transform::from_rotation(glm::quat(0.7071068f, -0.7071068f, 0.0f, 0.0f));
      world.spawn(engine::render::Mesh3d{*mesh}, engine::render::MeshMaterial3d{*material},
                  engine::render::NotPickable{}, flat, engine::Visibility::Inherited);
    }
  }
  world.spawn(EditorRootTag{}, engine::Transform{}, engine::Visibility::Inherited);
}

}  // namespace

void track_history(engine::World& world) {
  const auto* mouse = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
  // Reads the document together with its change ticks. Taking it with resource_mut here would move
  // the very mark that the check below relies on.
  const auto [doc, ticks] = world.resource_parts<Doc>();
  if (!doc) engine::fatal("risorsa mancante: Doc");
  // The keyboard flag was written by editor_ui in the previous frame, because the interface runs
  // after this check.
  const bool open = (mouse && mouse->pressed(engine::MouseButton::Left)) || doc->modal.has_value() ||
                    world.resource<EditorUi>().gui_wants_keyboard;
  // With the mark at 40 last frame and still 40 now, the check returns early, unless a step is
  // open. Releasing the button writes nothing to the document, so an open step must keep reaching
  // the inner call for it to see `open` turn false.
  History& history = world.resource_mut<History>();
  // Nothing took the document for writing since the last check: it cannot
  // differ from the copy, and the whole comparison is spared.
  if (history.checked_at && *history.checked_at == ticks->changed && !history.coalescing) return;
  history.checked_at = ticks->changed;
  track_history(history, *doc, open);
}

// Used for both the scene camera and the application's clear colour, so the two backgrounds agree.
glm::vec4 viewport_clear_color() {
  return engine::render::clear_for_display(engine::ui::Color::srgba(0.1f, 0.11f, 0.13f, 1.0f).linear);
}

// "props/../well.json" started from "/work" gives "/work/well.json". The clean-up is purely
// textual: the disk is not consulted and symbolic links are not resolved. With an empty launch
// folder a relative path comes back still relative.
fs::path resolve_start_file(const std::string& arg, const fs::path& launch_dir) {
  const fs::path p(arg);
  if (arg.empty() || p.is_absolute() || launch_dir.empty()) return p;
  return (launch_dir / p).lexically_normal();
}

namespace {
// track_history is overloaded, so its bare name could not be deduced as a system; this wrapper has
// one signature.
void track_history_system(engine::World& world) { track_history(world); }
}  // namespace

void CompositeEditorPlugin::build(engine::App& app) const {
  Doc doc;
  if (start_file) {
    // On failure the document stays the default one and its path stays empty, so a later Save asks
    // for a file instead of overwriting the one that could not be read.
    if (auto def = load_definition(*start_file)) {
      doc.def = std::move(def).value();
      doc.path = *start_file;
      doc.needs_rebuild = true;
    } else {
      doc.last_error = fmt::format("apertura {} fallita: {}", start_file->string(), def.error().what());
      logger()->error("{}", doc.last_error);
    }
  }
  // Taken after the load, so that the history begins with the opened definition, and before the
  // document is moved away in the next statement.
  History history = history_for(doc);
  app.insert_resource(std::move(doc));
  app.insert_resource(Catalog{scan_catalog(assets)});
  app.insert_resource(std::move(history));
  app.init_resource<DialogReq>();
  app.init_resource<Dialogs>();
  app.init_resource<EditCam>();
  app.init_resource<EditorUi>();
  app.insert_resource(TextureList{scan_textures(assets)});
  app.init_resource<ThumbGen>();
  app.init_resource<ViewportPress>();
  app.init_resource<RetintState>();
  app.init_resource<AutoshotState>();
  app.init_resource<InspectorState>();
  app.init_resource<engine::render::GizmoConfig>();
  app.insert_resource(engine::render::AmbientLight3d{{glm::vec3(1.0f), 700.0f}});
  // Pictures (thumbnails, the automatic screenshot) go through the renderer's
  // screenshot service; without a renderer they are never answered.
  app.init_resource<engine::render::Screenshots>();
  app.add_message<engine::render::ScreenshotSaved>();
  // Ground parts as the plots they paint, scatter parts as the crops they grow.
  app.add_plugins(farm::FarmPreviewPlugin{});
  app.add_plugins(scatter::ScatterPreviewPlugin{});

  app.add_systems(engine::Startup, engine::systems(setup_scene, setup_thumbs));
  app.add_systems(engine::Update, engine::systems(thumb_gen, thumb_propagate_layers));
  // The order matters: input edits the document before the scene systems mirror it, and the
  // history check comes after both, so hotkey and modal edits are compared in the frame that made
  // them.
  app.add_systems(engine::Update,
                  engine::chain(service_dialogs, hotkeys, modal_transform, orbit_camera, pick_part, rebuild_parts,
                                sync_origin, sync_parts, retint_parts, attach_plot_previews,
                                sync_plot_previews, toggle_ref_char, collect_materials,
                                draw_gizmos, autoshot, track_history_system, editor_ui));
  // Left to PostUpdate so that editor_ui has already written this frame's viewport_rect.
  app.add_systems(engine::PostUpdate, engine::systems(set_camera_viewport));
}

void assemble_editor(engine::App& app, std::optional<fs::path> start_file, const EditorAppOptions& options) {
  engine::register_asset_source(app);
  app.insert_resource(engine::render::ClearColor{viewport_clear_color()});
  engine::DefaultPlugins defaults = options.window ? engine::DefaultPlugins{} : engine::DefaultPlugins::headless();
  defaults.window.primary_window->title = "Quarn \xE2\x80\x94 Composite Editor";
  app.add_plugins(defaults);
  if (options.render) {
    engine::render::RenderPlugin render;
    render.shaders.add(plugins::game_shaders());  // the plot and crop previews' own
    app.add_plugins(std::move(render));
  }
  // Another plugin may have brought the scene plugin in already, so it is added only when absent.
  if (!app.is_plugin_added<engine::scene::ScenePlugin>()) app.add_plugins(engine::scene::ScenePlugin{});
  app.add_plugins(engine::ui::UiPlugin{});
  app.add_plugins(plugins::ui_font::UiFontPlugin{});
  app.add_plugins(engine::ui::ImGuiPlugin{});
  app.add_plugins(composite::CompositePlugin{});
  app.add_plugins(CompositeEditorPlugin{std::move(start_file)});
}

}  // namespace quarn::plugins::editor
