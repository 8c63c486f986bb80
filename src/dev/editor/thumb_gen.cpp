/*
 * Gives the catalogue's models their pictures in ThumbGen::thumbs, either from a cached PNG or by
 * rendering the model in a studio. setup_thumbs has to run first: it fills the queue and the file
 * names and spawns the camera and light. thumb_gen then walks the queue, and while a job exists it
 * moves that job through framing, settling, taking the picture and waiting for the file.
 * thumb_propagate_layers works alongside it, putting the entities a scene spawns under the studio
 * model onto the studio's layer. The job, queue position and handles shared between frames all
 * live in ThumbGen.
 */
#include "dev/editor/thumb_gen.hpp"

#include <filesystem>
#include <vector>

#include "dev/editor/editor_state.hpp"
#include "dev/editor/thumbnails.hpp"
#include "kit/composite/composite_types.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/render/camera.hpp"
#include "quarn/engine/render/picking.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/render/screenshot.hpp"
#include "quarn/engine/scene/scene.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::editor {
namespace fs = std::filesystem;
using engine::Entity;
using engine::World;

namespace {

auto logger() { return core::log("quarn_game::plugins::editor"); }

constexpr const char* kStudioTexture = "textures/PolygonFantasyKingdom_Texture_01_A.png";

engine::render::RenderLayers studio_layer() { return engine::render::RenderLayers::layer(kThumbLayer); }

// The picture's place on disk, for the age check and the screenshot. A model that is not in
// gen.files falls back to its plain name.
fs::path cache_path(const ThumbGen& gen, const std::string& model_path) {
  auto it = gen.files.find(model_path);
  return fs::path(std::string(kThumbDir)) / (it != gen.files.end() ? it->second : thumb_file_name(model_path));
}

// The same file as cache_path, but relative to "assets", as the asset server expects it. Both must
// choose the name in the same way, or the file checked would not be the file loaded.
std::string cache_asset(const ThumbGen& gen, const std::string& model_path) {
  auto it = gen.files.find(model_path);
  return ".thumbcache/" + (it != gen.files.end() ? it->second : thumb_file_name(model_path));
}

// Gives a camera only when exactly one exists. With none or several, thumb_gen does nothing that
// frame.
std::optional<Entity> only_thumb_camera(World& world) {
  std::optional<Entity> found;
  int n = 0;
  for (Entity e : world.query<Entity, engine::With<ThumbCam>>()) {
    found = e;
    ++n;
  }
  return n == 1 ? found : std::nullopt;
}

void aim_camera(World& world, Entity camera, const engine::Handle<engine::Image>& image) {
  if (auto* cam = world.get_mut<engine::render::Camera3d>(camera)) cam->target = image;
}

// Every entity of a subtree, the root first (an explicit stack, bounded).
std::vector<Entity> subtree(World& world, Entity root) {
  // The limit of 100000 entities also ends the walk if child lists ever formed a loop. Entities
  // that are no longer alive are left out along with their children.
  std::vector<Entity> out, stack{root};
  while (!stack.empty() && out.size() < 100000) {
    const Entity e = stack.back();
    stack.pop_back();
    if (!world.alive(e)) continue;
    out.push_back(e);
    if (const auto* ch = world.get<engine::Children>(e)) stack.insert(stack.end(), ch->entities.begin(), ch->entities.end());
  }
  return out;
}

// Points the camera back at the idle target before the job lets go of its image, then removes the
// model with its whole scene. References into gen.job are dead after this call, so callers return
// right away.
void end_job(World& world, ThumbGen& gen, Entity camera) {
  aim_camera(world, camera, gen.target);
  if (gen.job && world.alive(gen.job->entity)) world.despawn_recursive(gen.job->entity);
  gen.job.reset();
}

// Needs gen.job to be empty, since a running job would be overwritten without its model being
// despawned.
void start_job(World& world, ThumbGen& gen, Entity camera, const std::string& model_path) {
  auto& images = world.resource_mut<engine::Assets<engine::Image>>();
  ThumbJob job;
  job.model_path = model_path;
  job.image = images.add(thumb_target_image());
  auto& assets = world.resource_mut<engine::AssetServer>();
  composite::TintSpec spec;
  spec.model = assets.load<engine::scene::GltfModel>(model_path);
  spec.texture = assets.load<engine::Image>(kStudioTexture);
  // The layer and NotPickable set here cover the root alone; thumb_propagate_layers does the same
  // for the scene's entities once they exist.
  job.entity = world.spawn(ThumbModel{}, engine::scene::SceneRoot{spec.model, 0}, composite::TintTask{spec},
                           engine::Transform::from_xyz(kStudioX, 0.0, 0.0), engine::GlobalTransform{},
                           engine::Visibility::Inherited, studio_layer(), engine::render::NotPickable{});
  aim_camera(world, camera, job.image);
  gen.thumbs[model_path] = job.image;  // the live render while the job runs
  // Moved last, because the lines above still read job.image.
  gen.job = std::move(job);
}

// The entity's place in the world from its own and its ancestors' local
// transforms: a scene spawned this frame has no propagated global transforms yet.
std::optional<engine::GlobalTransform> composed_transform(World& world, Entity e) {
  // Collected from the entity up to its topmost ancestor, at most 256 links. A link without a
  // Transform makes the whole result empty, as the place could not be known.
  std::vector<const engine::Transform*> chain;
  for (Entity at = e; world.alive(at) && chain.size() < 256;) {
    const auto* t = world.get<engine::Transform>(at);
    if (!t) return std::nullopt;
    chain.push_back(t);
    const auto* parent = world.get<engine::Parent>(at);
    if (!parent) break;
    at = parent->entity;
  }
  if (chain.empty()) return std::nullopt;
  // Multiplied from the top down: a chain of mesh, node, root becomes root * node * mesh. The root
  // stands at kStudioX, so the result is in world coordinates like the camera's.
  engine::GlobalTransform g = engine::GlobalTransform::from(*chain.back());
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) g = g.mul(**it);
  return g;
}

// Frames the camera around the instance's meshes once they have bounds.
bool frame_model(World& world, const ThumbJob& job, Entity camera) {
  // Meshes without bounds yet are passed over. If none has any, the result is false and thumb_gen
  // tries again next frame.
  ThumbBounds bounds;
  for (Entity e : subtree(world, job.entity)) {
    const auto box = engine::render::mesh_bounds(world, e);
    if (!box) continue;
    const auto g = composed_transform(world, e);
    if (!g) continue;
    bounds.add(g->basis, g->translation, glm::dvec3(box->center()), glm::dvec3(box->half_extents()));
  }
  if (!bounds.any) return false;
  const ThumbFraming f = frame_bounds(bounds.min, bounds.max);
  world.insert(camera, engine::Transform::from_translation(f.camera).looking_at(f.center, {0, 1, 0}));
  return true;
}

}  // namespace

engine::Image thumb_target_image() {
  // The pixel data must match the layout: 128 * 128 pixels of 4 bytes are 65536 zero bytes.
  auto image = engine::Image::with_layout(engine::ImageDimension::D2, engine::TextureFormat::Rgba8UnormSrgb, kThumbSize,
                                          kThumbSize, 1, 1, std::vector<std::uint8_t>(kThumbSize * kThumbSize * 4, 0));
  return std::move(image).value();
}

void setup_thumbs(World& world) {
  ThumbGen& gen = world.resource_mut<ThumbGen>();
  gen.queue.clear();
  for (const CatalogGroup& g : world.resource<Catalog>().groups)
    for (const CatalogEntry& e : g.entries) gen.queue.push_back(e);
  // Needs the complete queue, because a name clash shows only when all the paths are compared.
  gen.files = thumb_file_names(gen.queue);
  // An error in creating the folder is not reported here; a picture that then cannot be saved is
  // logged by thumb_gen.
  std::error_code ec;
  fs::create_directories(std::string(kThumbDir), ec);
  gen.target = world.resource_mut<engine::Assets<engine::Image>>().add(thumb_target_image());

  engine::render::Camera3d camera;
  camera.order = -1;
  camera.target = gen.target;
  camera.camera.clear_color =
      engine::render::clear_for_display(engine::ui::Color::srgba(0.13f, 0.14f, 0.17f, 1.0f).linear);
  // A provisional view of the studio's centre; frame_model replaces this transform for each model
  // that has bounds.
  world.spawn(camera, ThumbCam{}, studio_layer(),
              engine::Transform::from_xyz(kStudioX + 3.0, 3.0, 3.0).looking_at({kStudioX, 0.0, 0.0}, {0, 1, 0}),
              engine::GlobalTransform{});
  engine::render::DirectionalLight3d light;
  light.light.color = glm::vec3(1.0f);
  light.light.illuminance = 8000.0f;
  light.light.shadows = false;
  // The light travels towards -X, -Y and -Z, so it falls from above on the sides the camera sees.
  world.spawn(light, studio_layer(),
              engine::Transform{}.looking_at(glm::normalize(glm::dvec3(-1.0, -2.0, -1.2)), {0, 1, 0}),
              engine::GlobalTransform{});
}

void thumb_gen(World& world, engine::Local<engine::MessageCursor> saved_cursor) {
  // The pictures written since the last frame, by path.
  std::vector<engine::render::ScreenshotSaved> saved;
  // Read before the early returns, so the cursor moves on even in frames without a camera or a
  // job. The messages are copied because the world is changed further down.
  if (const auto* messages = world.get_resource<engine::Messages<engine::render::ScreenshotSaved>>()) {
    engine::MessageReader<engine::render::ScreenshotSaved> reader(messages, &*saved_cursor);
    for (const auto& m : reader.read()) saved.push_back(m);
  }
  const auto camera = only_thumb_camera(world);
  if (!camera) return;
  ThumbGen& gen = world.resource_mut<ThumbGen>();

  if (!gen.job) {
    // Fresh cache files are taken in batches of up to 32 per frame; the first stale one starts a
    // job and ends the batch.
    for (std::size_t checks = 0; gen.next < gen.queue.size() && checks < kThumbChecksPerFrame; ++checks) {
      const std::string path = gen.queue[gen.next].path;
      // A path listed by two catalogue groups already has its picture on the second turn.
      if (gen.thumbs.count(path)) {
        ++gen.next;
        continue;
      }
      if (!thumb_is_stale(cache_path(gen, path), fs::path("assets") / path)) {
        gen.thumbs[path] = world.resource_mut<engine::AssetServer>().load<engine::Image>(cache_asset(gen, path));
        ++gen.next;
        continue;
      }
      // Moved on before the job starts, so a model that cannot be framed does not hold up the
      // queue.
      ++gen.next;
      start_job(world, gen, *camera, path);
      return;
    }
    return;
  }

  ThumbJob& job = *gen.job;
  // Counts the frames of the current stage; it restarts at 0 after framing and again after the
  // shot.
  ++job.frames;
  if (!job.framed) {
    if (frame_model(world, job, *camera)) {
      job.framed = true;
      job.frames = 0;
    } else if (job.frames > kThumbFramingFrames) {
      // The entry is removed because its image would show no model.
      gen.thumbs.erase(job.model_path);
      end_job(world, gen, *camera);
    }
    return;
  }
  const fs::path file = cache_path(gen, job.model_path);
  if (!job.shot) {
    // The frame that succeeds in framing sets the count to 0, so the picture is requested 30
    // frames later.
    if (job.frames < kThumbSettleFrames) return;
    world.resource_mut<engine::render::Screenshots>().image(job.image, file);
    job.shot = true;
    job.frames = 0;
    return;
  }
  // Other screenshots may report in the same frame, so the path decides which message is this
  // job's.
  for (const auto& s : saved) {
    if (s.path != file) continue;
    if (s.status) {
      // The picture on disk replaces the live render, which is then freed.
      gen.thumbs[job.model_path] = world.resource_mut<engine::AssetServer>().load<engine::Image>(cache_asset(gen, job.model_path));
    } else {
      logger()->warn("miniatura di {} non salvata: {}", job.model_path, s.status.error().what());
    }
    end_job(world, gen, *camera);
    return;
  }
  // No word of the picture: the live render stays this model's for the run.
  if (job.frames >= kThumbSaveFrames) end_job(world, gen, *camera);
}

// An entity that has render layers is left alone, so repeated runs touch just the newly spawned
// ones. They are gathered first and changed afterwards, so nothing is inserted while the query or
// the child lists are being walked.
void thumb_propagate_layers(World& world) {
  std::vector<Entity> roots;
  for (Entity e : world.query<Entity, engine::With<ThumbModel>>()) roots.push_back(e);
  std::vector<Entity> bare;
  for (Entity root : roots) {
    for (Entity e : subtree(world, root)) {
      if (!world.get<engine::render::RenderLayers>(e)) bare.push_back(e);
    }
  }
  for (Entity e : bare) {
    world.insert(e, studio_layer());
    world.insert(e, engine::render::NotPickable{});
  }
}

}  // namespace quarn::plugins::editor
