/*
 * Renders the listed composites to PNG one at a time, as a state machine that takes one step per
 * frame. IconGen holds the list and the current job; drive spawns a composite, frames the camera
 * on its bounds, lets it settle, asks for a screenshot and waits for its outcome. collect_saves
 * records that outcome and runs just before drive, so it is acted on in the frame in which it is
 * read. With no composites left, drive writes the exit message.
 */
#include "dev/icon_render/icon_render_plugin.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "dev/editor/plot_previews.hpp"
#include "dev/icon_render/icon_framing.hpp"
#include "kit/composite/composite_plugin.hpp"
#include "kit/composite/spawn_composite.hpp"
#include "kit/shaders/game_shaders.hpp"
#include "world/farm/plot_preview.hpp"
#include "world/scatter/scatter_previews.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/render/screenshot.hpp"
#include "quarn/engine/scene/scene.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::icon_render {
namespace {

namespace fs = std::filesystem;
namespace render = engine::render;
using engine::Entity;
using engine::World;

auto logger() { return core::log("quarn_game::plugins::icon_render"); }

fs::path icon_path(const std::string& name) { return fs::path(kIconDir) / (name + ".png"); }

// The projection holds only until frame_camera replaces it for the first model. The clear colour's
// zero alpha is what leaves the background transparent.
render::Camera3d icon_camera(engine::Handle<engine::Image> target) {
  render::Camera3d cam;
  cam.camera.projection = render::Orthographic{2.0f, 0.0f, 1000.0f};
  cam.camera.clear_color = glm::vec4(0.0f);
  cam.target = std::move(target);
  return cam;
}

// The direction is passed as the point to look at, which works because the transform starts at the
// origin; it need not be of unit length.
engine::Transform light_facing(glm::dvec3 direction) {
  return engine::Transform{}.looking_at(direction, {0, 1, 0});
}

// Spawns the one IconCam that drive asks for, with an image that start_next replaces for each job,
// and two directional lights, the first the stronger.
void setup(World& world) {
  std::error_code ec;
  fs::create_directories(kIconDir, ec);
  auto image = world.resource_mut<engine::Assets<engine::Image>>().add(icon_target_image());
  world.spawn(IconCam{}, icon_camera(std::move(image)),
              engine::Transform::from_translation(kIconViewDir * 10.0).looking_at({0, 0, 0}, {0, 1, 0}));
  render::DirectionalLight key;
  key.illuminance = 9000.0f;
  render::DirectionalLight fill;
  fill.illuminance = 2600.0f;
  world.spawn(render::DirectionalLight3d{key}, light_facing({-0.6, -1.0, -0.4}));
  world.spawn(render::DirectionalLight3d{fill}, light_facing({0.5, -0.4, 0.7}));
}

// This run's report on the current job's picture.
void collect_saves(engine::MessageReader<render::ScreenshotSaved> saved, engine::ResMut<IconGen> gen) {
  for (const render::ScreenshotSaved& s : saved.read()) {
    IconJob* job = gen->current ? &*gen->current : nullptr;
    // Only the first report on the current job's path counts, and only after its capture was asked
    // for. A late report on a job that was given up is dropped here, as its path is no longer the
    // current one.
    if (!job || !job->captured || job->saved || s.path != icon_path(job->name)) continue;
    job->saved = s.status;
  }
}

// The box of a ground or scatter part: its unit square in the part's frame,
// raised by the plants' height for a scatter part (plots and crops are drawn
// from the part's transform, not from a mesh of their own bounds).
std::optional<render::WorldAabb> part_bounds(World& world, Entity e) {
  const auto* global = world.get<engine::GlobalTransform>(e);
  if (!global) return std::nullopt;
  double height = 0.0;
  if (const auto* scatter = world.get<composite::CompositeScatter>(e)) {
    // A negative or non-finite height counts as 0, which leaves the flat unit square.
    height = std::isfinite(scatter->height) ? std::max(double(scatter->height), 0.0) : 0.0;
  } else if (!world.get<composite::CompositeGround>(e)) {
    return std::nullopt;
  }
  // Up is the part's own Y axis at unit length, so a part's scale does not stretch the plants:
  // with a Y scale of 2 and a height of 1.5 the top is still 1.5 above the ground. An axis of no
  // usable length falls back to world Y.
  const glm::dvec3 y = global->basis * glm::dvec3(0, 1, 0);
  const double len = glm::length(y);
  const glm::dvec3 up = len > 1e-9 && std::isfinite(len) ? y / len : glm::dvec3(0, 1, 0);
  // Starts inverted, so that the first point sets both min and max.
  render::WorldAabb box{glm::dvec3(std::numeric_limits<double>::max()), glm::dvec3(-std::numeric_limits<double>::max())};
  // Bits 0 and 1 of i choose the corner of the square and bit 2 the raised copy: i = 5 is the
  // corner (0.5, 0, -0.5) lifted by the height.
  for (int i = 0; i < 8; ++i) {
    const glm::dvec3 p = global->transform_point({(i & 1) ? 0.5 : -0.5, 0.0, (i & 2) ? 0.5 : -0.5}) +
                         ((i & 4) ? up * height : glm::dvec3(0.0));
    box.min = glm::min(box.min, p);
    box.max = glm::max(box.max, p);
  }
  return box;
}

// Walks the hierarchy from root with a stack of its own and merges the boxes of meshes and of
// ground and scatter parts. The result is empty while no entity has a usable box, which drive
// takes as a reason to wait.
std::optional<render::WorldAabb> model_bounds(World& world, Entity root) {
  std::optional<render::WorldAabb> box;
  std::vector<Entity> stack{root};
  while (!stack.empty()) {
    const Entity e = stack.back();
    stack.pop_back();
    if (const auto* children = world.get<engine::Children>(e)) {
      stack.insert(stack.end(), children->entities.begin(), children->entities.end());
    }
    for (const auto& b : {render::mesh_world_bounds(world, e), part_bounds(world, e)}) {
      // frame_icon serves as the finiteness test here. Each merged box is therefore finite, and so
      // is their union, which is why drive can dereference frame_icon's result without a check.
      if (!b || !frame_icon(*b)) continue;  // nothing drawn, or not finite
      if (!box) box = *b;
      box->min = glm::min(box->min, b->min);
      box->max = glm::max(box->max, b->max);
    }
  }
  return box;
}

// Ends the current job: removes its model so that the next one is drawn alone, and clears
// gen.current so that drive starts the next. References to the job are dead afterwards, so drive
// logs the name first and returns right after the call.
void finish(World& world, IconGen& gen, bool ok) {
  world.despawn_recursive(gen.current->root);
  gen.current.reset();
  (ok ? gen.written : gen.failed) += 1;
}

void start_next(World& world, IconGen& gen, Entity cam) {
  const IconEntry entry = gen.list[gen.next];
  ++gen.next;
  // Each job draws into an image of its own. The camera and the job hold the same handle, so the
  // image captured later is the one this camera fills.
  auto image = world.resource_mut<engine::Assets<engine::Image>>().add(icon_target_image());
  if (auto* c = world.get_mut<render::Camera3d>(cam)) c->target = image;
  const Entity root = world.spawn(IconRoot{}, engine::Transform{}, engine::Visibility::Inherited);
  {
    // The queue is applied within this block, so the parts are in the world before the job is
    // recorded.
    engine::CommandQueue queue;
    engine::Commands commands(world, queue);
    engine::ChildSpawner spawner(commands, root);
    composite::spawn_composite(spawner, world.resource_mut<engine::AssetServer>(), entry.def);
    queue.apply(world);
  }
  logger()->info("[icons] render '{}'", entry.name);
  gen.current = IconJob{entry.name, std::move(image), root};
}

// The box lies between 1.5 and 2.5 diagonals ahead of the camera, inside the depth range of 0 to
// 10 diagonals that goes with the pose. Both must therefore come from the same IconFrame.
void frame_camera(World& world, Entity cam, const IconFrame& f) {
  if (auto* t = world.get_mut<engine::Transform>(cam)) {
    *t = engine::Transform::from_translation(f.position).with_rotation(f.rotation);
  }
  if (auto* c = world.get_mut<render::Camera3d>(cam)) {
    c->camera.projection = render::Orthographic{f.height, 0.0f, f.far};
  }
}

// Does one step of the current job per frame and returns. job.frames counts the frames of the
// present phase, so it goes back to 0 at each framing and at the capture.
void drive(World& world) {
  std::vector<Entity> cams;
  for (Entity e : world.query<Entity, engine::With<IconCam>>()) cams.push_back(e);
  if (cams.size() != 1) return;
  const Entity cam = cams.front();
  IconGen& gen = world.resource_mut<IconGen>();
  if (!gen.current) {
    if (gen.next >= gen.list.size()) {
      logger()->info("[icons] fatto: {} icone", gen.written);
      if (gen.failed > 0) logger()->error("[icons] {} icone non riuscite", gen.failed);
      engine::write_message(world, gen.failed > 0 ? engine::AppExit::error(1) : engine::AppExit::success());
      return;
    }
    start_next(world, gen, cam);
    return;
  }
  IconJob& job = *gen.current;
  ++job.frames;
  if (!job.framed) {
    const auto box = model_bounds(world, job.root);
    if (!box) {
      // frames was raised above, so the job is given up on the 301st frame without a box.
      if (job.frames > kMeshWaitFrames) {
        logger()->error("[icons] '{}': mesh non istanziate, salto", job.name);
        finish(world, gen, false);
      }
      return;
    }
    frame_camera(world, cam, *frame_icon(*box));
    job.box = *box;
    job.framed = true;
    job.frames = 0;
    return;
  }
  if (!job.captured) {
    // Meshes that arrive after the framing (the crops of a field, a model
    // still loading) widen the box: framed again, and settled again.
    if (const auto box = model_bounds(world, job.root);
        box && (box->min != job.box.min || box->max != job.box.max) && job.reframes < kMeshWaitFrames) {
      // reframes is capped, so a model whose box never stops changing is still captured, once it
      // has settled after the last framing allowed.
      frame_camera(world, cam, *frame_icon(*box));
      job.box = *box;
      job.frames = 0;
      ++job.reframes;
      return;
    }
    // Framing sets frames to 0, so the capture is asked for on the 30th call after it.
    if (job.frames < kSettleFrames) return;
    // The path must come from icon_path, since collect_saves compares the reported path with the
    // same expression.
    world.resource_mut<render::Screenshots>().image(job.target, icon_path(job.name));
    job.captured = true;
    job.frames = 0;
    return;
  }
  // Looked at before the time limit, so a report that arrives on the last frame still counts.
  if (job.saved) {
    const fs::path path = icon_path(job.name);
    if (*job.saved) {
      logger()->info("[icons] scritto {}", path.string());
      finish(world, gen, true);
    } else {
      logger()->error("[icons] salvataggio {} fallito: {}", path.string(), job.saved->error().what());
      logger()->error("[icons] '{}': screenshot non salvato", job.name);
      finish(world, gen, false);
    }
    return;
  }
  if (job.frames > kSaveWaitFrames) {
    logger()->error("[icons] '{}': screenshot non salvato", job.name);
    finish(world, gen, false);
  }
}

}  // namespace

engine::Image icon_target_image() {
  engine::Image image;
  image.width = kIconSize;
  image.height = kIconSize;
  image.format = engine::TextureFormat::Rgba8UnormSrgb;
  // Four bytes per pixel, 256 × 256 × 4 = 262144 in all; zeros are transparent black.
  image.data.assign(std::size_t{kIconSize} * kIconSize * 4, 0);
  return image;
}

void IconRenderPlugin::build(engine::App& app) const {
  app.init_resource<IconGen>();
  app.init_resource<render::Screenshots>();
  app.add_message<render::ScreenshotSaved>();
  app.add_systems(engine::Startup, setup);
  // The bounds are read from GlobalTransform, so both systems wait for the transforms of this
  // frame.
  app.add_systems(engine::PostUpdate,
                  engine::chain(collect_saves, drive).after<engine::TransformSystems>());
}

void assemble_icon_app(engine::App& app, const std::vector<std::string>& names, const IconAppOptions& options) {
  engine::register_asset_source(app);
  app.insert_resource(render::ClearColor{engine::ui::Color::srgba(0.1f, 0.11f, 0.13f, 1.0f).linear});
  app.insert_resource(render::AmbientLight3d{render::AmbientLight{glm::vec3(1.0f), 600.0f}});
  engine::DefaultPlugins defaults = options.window ? engine::DefaultPlugins{} : engine::DefaultPlugins::headless();
  defaults.window.primary_window->title = "Quarn \xE2\x80\x94 Icon Render";
  app.add_plugins(defaults);
  if (options.render) {
    render::RenderPlugin rp;
    rp.shaders.add(game_shaders());  // the plots' and crops' materials
    app.add_plugins(std::move(rp));
  }
  if (!app.is_plugin_added<engine::scene::ScenePlugin>()) app.add_plugins(engine::scene::ScenePlugin{});
  app.add_plugins(composite::CompositePlugin{});
  // Ground parts as the plots the terrain paints, scatter parts with their crops.
  app.add_plugins(farm::FarmPreviewPlugin{}, scatter::ScatterPreviewPlugin{});
  app.add_systems(engine::Update, engine::chain(editor::attach_plot_previews, editor::sync_plot_previews));
  // The folder is read once, before the app runs, and relative to the working directory.
  IconList list = collect_composites("assets/composites", names);
  // The files that could not be read start the failed count, so one broken composite makes the run
  // exit with 1 even when the others are all saved.
  app.insert_resource(IconGen{std::move(list.entries), std::nullopt, 0, 0, list.failures});
  app.add_plugins(IconRenderPlugin{});
}

}  // namespace quarn::plugins::icon_render
