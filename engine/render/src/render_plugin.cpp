/*
 * Turns the world's cameras, lights, meshes and debug lines into plain scenes and hands them to
 * the renderer. RenderPlugin::build creates the renderer, stores it in the RenderContext resource
 * and chains the systems in Last: image assets first, then the window's size and vsync, then
 * drawing, so a frame uses current images at the current size. render_frame frees what dropped
 * leases queued, extracts the views, draws them and stores the timings. RenderContext also maps
 * asset indices to GPU images and mesh indices to CPU copies, and its methods keep those maps in
 * step with the renderer.
 */
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/render/picking.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "quarn/core/log.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::engine::render {

// The renderer reads `mesh` before it is moved, so the CPU copy takes over the caller's data. With
// render_only no copy is kept and cpu_mesh() returns null for the id.
core::Result<MeshId> RenderContext::add_mesh(MeshData mesh, bool render_only) {
  if (!renderer) return core::Error("no renderer");
  auto id = renderer->add_mesh(mesh);
  if (!id) return id;
  if (!render_only) cpu_meshes[id->index] = std::make_shared<const MeshData>(std::move(mesh));
  return id;
}

// The CPU copy changes only after the upload has succeeded, so on an error both sides still hold
// the old mesh. Switching to render_only erases an earlier copy, which would otherwise describe
// the old shape.
core::Status RenderContext::update_mesh(MeshId id, MeshData mesh, bool render_only) {
  if (!renderer) return core::Error("no renderer");
  if (auto st = renderer->update_mesh(id, mesh); !st) return st;
  if (render_only) {
    cpu_meshes.erase(id.index);
  } else {
    cpu_meshes[id.index] = std::make_shared<const MeshData>(std::move(mesh));
  }
  return core::ok();
}

// Uploads on first use and answers from asset_images afterwards. Neither a missing asset nor a
// failed upload is cached, so a caller can simply ask again in a later frame.
core::Result<ImageId> RenderContext::image(const Assets<Image>& assets, const Handle<Image>& handle) {
  if (!renderer) return core::Error("no renderer");
  if (auto it = asset_images.find(handle.id().index); it != asset_images.end()) return it->second;
  const Image* img = assets.get(handle);
  if (!img) return core::Error("image not loaded yet");
  auto id = renderer->add_image(*img);
  if (id) asset_images[handle.id().index] = *id;
  return id;
}

// Erases the CPU copy even without a renderer, so cpu_mesh() stops answering for the id in either
// case.
void RenderContext::remove_mesh(MeshId id) {
  if (renderer) renderer->remove_mesh(id);
  cpu_meshes.erase(id.index);
}

// Only queues the id; the GPU objects go in free_dropped_meshes(), at the start of a frame. The
// mutex lets the last owner go away on another thread than the one that renders. When the queue
// itself is gone, so is the context that would have read it, and there is nothing left to do.
OwnedMesh::Lease::~Lease() {
  auto queue = dropped.lock();
  if (!queue) return;
  std::lock_guard lock(queue->mutex);
  queue->ids.push_back(id);
}

// The lease is shared and const: copies of the OwnedMesh refer to one lease, and the id is queued
// for removal when the last of them goes.
core::Result<OwnedMesh> RenderContext::add_owned_mesh(MeshData mesh, bool render_only) {
  auto id = add_mesh(std::move(mesh), render_only);
  if (!id) return std::move(id).error();
  return OwnedMesh(std::make_shared<const OwnedMesh::Lease>(*id, dropped_meshes));
}

SharedIndices::Lease::~Lease() {
  auto queue = dropped.lock();
  if (!queue) return;
  std::lock_guard lock(queue->mutex);
  queue->shared_indices.push_back(id);
}

// The lease stands for the adder's own hold on the list. Dropping it while meshes still draw with
// the list is fine, as the renderer counts those separately.
core::Result<SharedIndices> RenderContext::add_shared_indices(std::span<const std::uint32_t> indices,
                                                              Topology topology) {
  if (!renderer) return core::Error("no renderer");
  auto id = renderer->add_shared_indices(indices, topology);
  if (!id) return std::move(id).error();
  return SharedIndices(std::make_shared<const SharedIndices::Lease>(*id, dropped_meshes));
}

// Keeps no CPU copy, unlike the other overload, so cpu_mesh() finds nothing for a mesh made here.
core::Result<MeshId> RenderContext::add_mesh(const MeshData& mesh, const SharedIndices& indices) {
  if (!renderer) return core::Error("no renderer");
  return renderer->add_mesh(mesh, indices.id());
}

// The lists are swapped out under the lock and worked through after it, so a lease dropped
// meanwhile waits only for two swaps. Meshes and index lists may go in either order because the
// renderer counts the holds on a list.
void RenderContext::free_dropped_meshes() {
  std::vector<MeshId> ids;
  std::vector<SharedIndicesId> lists;
  {
    std::lock_guard lock(dropped_meshes->mutex);
    ids.swap(dropped_meshes->ids);
    lists.swap(dropped_meshes->shared_indices);
  }
  for (MeshId id : ids) remove_mesh(id);
  if (renderer) {
    for (SharedIndicesId id : lists) renderer->remove_shared_indices(id);
  }
}

const MeshData* RenderContext::cpu_mesh(MeshId id) const {
  auto it = cpu_meshes.find(id.index);
  return it == cpu_meshes.end() ? nullptr : it->second.get();
}

// Transforms the eight corners of the local box and takes their extent, so a rotated box yields a
// larger but still enclosing one. It stays in doubles throughout, for positions far from the
// world's origin.
std::optional<WorldAabb> mesh_world_bounds(const World& world, Entity entity) {
  const auto* global = world.get<GlobalTransform>(entity);
  const auto local = mesh_bounds(world, entity);
  if (!global || !local) return std::nullopt;
  // Starts inverted, minimum at plus infinity and maximum at minus infinity, so the first corner
  // sets both.
  WorldAabb box{glm::dvec3(std::numeric_limits<double>::infinity()),
                glm::dvec3(-std::numeric_limits<double>::infinity())};
  // The bits of i choose the side on each axis: i = 5 (binary 101) takes max.x, min.y and max.z.
  for (int i = 0; i < 8; ++i) {
    const glm::dvec3 corner((i & 1) ? local->max.x : local->min.x, (i & 2) ? local->max.y : local->min.y,
                            (i & 4) ? local->max.z : local->min.z);
    const glm::dvec3 p = global->transform_point(corner);
    box.min = glm::min(box.min, p);
    box.max = glm::max(box.max, p);
  }
  return box;
}

// Only the asset's width and height are used, not its pixels. The id goes into both maps:
// render_targets marks it as drawn by a camera, and asset_images makes image() give materials the
// same id. A plain upload made earlier for the asset is removed first, since its entry is
// overwritten.
core::Result<ImageId> RenderContext::render_target(const Assets<Image>& assets, const Handle<Image>& handle) {
  if (!renderer) return core::Error("no renderer");
  if (auto it = render_targets.find(handle.id().index); it != render_targets.end()) return it->second;
  const Image* img = assets.get(handle);
  if (!img) return core::Error("image not loaded yet");
  auto id = renderer->add_render_target(img->width, img->height);
  if (!id) return id;
  if (auto old = asset_images.find(handle.id().index); old != asset_images.end()) renderer->remove_image(old->second);
  asset_images[handle.id().index] = *id;
  render_targets[handle.id().index] = *id;
  return id;
}

namespace {

RenderLayers layers_of(const RenderLayers* layers) { return layers ? *layers : RenderLayers{}; }

// Empties the per-frame lists but keeps their capacity, and resets target and viewport because a
// scene reused from the last frame may have belonged to another camera. The interface lists are
// not touched here.
void clear_scene(Scene& scene) {
  scene.instances.clear();
  scene.lines.clear();
  scene.skins.clear();
  scene.joint_matrices.clear();
  scene.particles.clear();
  scene.directional_lights.clear();
  scene.point_lights.clear();
  scene.target.reset();
  scene.viewport.reset();
}

// A scene with no camera: the window cleared to ClearColor.
void empty_scene(World& world, Scene& scene) {
  clear_scene(scene);
  scene.camera = Camera{};
  const auto* clear = world.get_resource<ClearColor>();
  scene.camera.clear_color = clear ? clear->color : ClearColor{}.color;
  scene.origin = glm::dvec3(0.0);
  const auto* time = world.get_resource<Time>();
  scene.time = time ? time->elapsed_secs() : 0.0f;
}

// The camera's view: the lights and meshes on its layers, around its position.
void fill_view(World& world, const Camera3d& cam, const GlobalTransform& gt, RenderLayers seen, Scene& scene) {
  clear_scene(scene);
  // Positions are taken relative to the camera in doubles before they become floats. With the
  // camera at x = 100000000 an object at 100000001 lands at 1, whereas a float could not tell
  // those two world positions apart.
  const glm::dvec3 origin = gt.translation;
  scene.camera = cam.camera;
  scene.camera.world_from_view = gt.matrix_relative_to(origin);
  scene.shadow_filter = cam.shadow_filter;
  scene.origin = origin;
  const auto* time = world.get_resource<Time>();
  scene.time = time ? time->elapsed_secs() : 0.0f;
  if (const auto* ambient = world.get_resource<AmbientLight3d>()) scene.ambient = ambient->light;
  for (auto [light, gt_light, layers] : world.query<DirectionalLight3d, GlobalTransform, Opt<RenderLayers>>()) {
    if (!seen.intersects(layers_of(layers))) continue;
    DirectionalLight l = light.light;
    l.direction = glm::vec3(gt_light.forward());
    scene.directional_lights.push_back(l);
  }
  // Only so many point lights are drawn: the nearest visible ones.
  for (auto [light, gt_light, vis, layers] :
       world.query<PointLight3d, GlobalTransform, Opt<InheritedVisibility>, Opt<RenderLayers>>()) {
    // An entity without InheritedVisibility counts as visible, and one without RenderLayers gets
    // the default layers.
    if ((vis && !vis->visible) || !seen.intersects(layers_of(layers))) continue;
    PointLight l = light.light;
    l.position = glm::vec3(gt_light.translation - origin);
    scene.point_lights.push_back(l);
  }
  // Runs after the visibility and layer tests, so a light this camera does not see takes no place
  // from one it does.
  keep_nearest_point_lights(scene.point_lights);
  for (auto [mesh, material, gt_mesh, vis, no_shadow, layers] :
       world.query<Mesh3d, MeshMaterial3d, GlobalTransform, Opt<InheritedVisibility>, Has<NotShadowCaster>,
                   Opt<RenderLayers>>()) {
    if ((vis && !vis->visible) || !seen.intersects(layers_of(layers))) continue;
    // The last field says whether the instance casts shadows, hence the negated marker component.
    scene.instances.push_back({mesh.id, material.id, gt_mesh.matrix_relative_to(origin), !no_shadow});
  }
}

// Must follow fill_view(), which sets the origin that the end points are made relative to.
void add_lines(const DebugLines& lines, Scene& scene) {
  for (const auto& l : lines.lines) {
    scene.lines.push_back({glm::vec3(l.a - scene.origin), glm::vec3(l.b - scene.origin), l.color});
  }
}

void run_extractors(World& world, Scene& scene) {
  if (const auto* more = world.get_resource<SceneExtractors>()) {
    for (auto* extract : more->extractors) extract(world, scene, scene.origin);
  }
}

// Points at the camera component but copies the transform and layers, so the list is meant for use
// within one extraction only.
struct ActiveCamera {
  const Camera3d* camera;
  GlobalTransform transform;
  RenderLayers layers;
};

// The active cameras by order, the first found first on a tie.
std::vector<ActiveCamera> active_cameras(World& world) {
  std::vector<ActiveCamera> cams;
  for (auto [cam, gt, layers] : world.query<Camera3d, GlobalTransform, Opt<RenderLayers>>()) {
    if (cam.active) cams.push_back({&cam, gt, layers_of(layers)});
  }
  std::stable_sort(cams.begin(), cams.end(),
                   [](const ActiveCamera& a, const ActiveCamera& b) { return a.camera->order < b.camera->order; });
  return cams;
}

bool draws_whole_window(const Camera3d& cam) { return !cam.target && !cam.viewport; }

}  // namespace

// Draws the first active camera without target or viewport and ignores the others. The debug lines
// are consumed by it; with no such camera they stay in the resource, and the empty return tells
// the caller there was no origin.
std::optional<glm::dvec3> extract_scene(World& world, Scene& scene) {
  for (const ActiveCamera& c : active_cameras(world)) {
    if (!draws_whole_window(*c.camera)) continue;
    fill_view(world, *c.camera, c.transform, c.layers, scene);
    if (auto* lines = world.get_resource_mut<DebugLines>()) {
      add_lines(*lines, scene);
      lines->lines.clear();
    }
    run_extractors(world, scene);
    return scene.origin;
  }
  empty_scene(world, scene);
  return std::nullopt;
}

// View 0 is the whole-window camera, or an empty scene if there is none; the other active cameras
// follow in order. The vector's scenes are reused, so `n` counts those filled this time and the
// final resize drops the rest. Returns whether any camera was active, even if its target was not
// ready.
bool extract_views(World& world, std::vector<Scene>& views) {
  const std::vector<ActiveCamera> cams = active_cameras(world);
  auto* ctx = world.get_resource_mut<RenderContext>();
  const auto* images = world.get_resource<Assets<Image>>();
  // Slot 0 is reserved whether or not a main camera exists, because render_frame() puts the
  // interface on the first view.
  std::size_t n = 1;
  views.resize(std::max<std::size_t>(views.size(), 1));
  std::optional<std::size_t> main;
  for (std::size_t i = 0; i < cams.size(); ++i) {
    if (draws_whole_window(*cams[i].camera)) {
      main = i;
      break;
    }
  }
  if (main) {
    fill_view(world, *cams[*main].camera, cams[*main].transform, cams[*main].layers, views[0]);
  } else {
    empty_scene(world, views[0]);
  }
  for (std::size_t i = 0; i < cams.size(); ++i) {
    if (main && i == *main) continue;
    const Camera3d& cam = *cams[i].camera;
    std::optional<ImageId> target;
    if (cam.target) {
      if (!ctx || !images) continue;
      auto id = ctx->render_target(*images, *cam.target);
      if (!id) continue;  // not loaded yet
      target = *id;
    }
    if (views.size() <= n) views.emplace_back();
    Scene& scene = views[n++];
    fill_view(world, cam, cams[i].transform, cams[i].layers, scene);
    scene.target = target;
    scene.viewport = cam.viewport;
  }
  views.resize(n);
  if (auto* lines = world.get_resource_mut<DebugLines>()) {
    for (std::size_t i = 0; i < n; ++i) {
      // Lines go to views on the window only, and not to the empty scene that stands in for a
      // missing main camera. They are cleared below even if no view took them, or they would pile
      // up from frame to frame.
      if (!views[i].target && (i > 0 || main)) add_lines(*lines, views[i]);
    }
    lines->lines.clear();
  }
  run_extractors(world, views[0]);
  return !cams.empty();
}

namespace {

// The frame's views, kept between frames so their vectors keep their capacity.
struct ExtractedViews {
  std::vector<Scene> views;
};

}  // namespace

void render_frame(World& world) {
  auto* ctx = world.get_resource_mut<RenderContext>();
  if (!ctx || !ctx->renderer) return;
  // Comes before extraction, so removed meshes are already dead when this frame's draw lists are
  // made.
  ctx->free_dropped_meshes();
  auto& extracted = world.init_resource<ExtractedViews>();
  auto start = std::chrono::steady_clock::now();
  const bool have_camera = extract_views(world, extracted.views);
  Scene& main = extracted.views.front();
  extract_ui_layers(world, main);
  auto extracted_at = std::chrono::steady_clock::now();
  // Screens of interface alone (menus) draw over the clear colour; a frame
  // with nothing at all is skipped unless a screenshot waits for it.
  if (!have_camera && main.ui.list.quads.empty() && main.gui.frame.commands.empty() &&
      !ctx->renderer->capture_waiting()) {
    return;
  }
  if (auto st = ctx->renderer->render(std::span<const Scene>(extracted.views)); !st) {
    core::log("render")->error("frame not drawn: {}", st.error().what());
  }
  // A history reset asks for one frame without history: this one.
  for (auto cam : world.query<Mut<Camera3d>>()) {
    // Looks through read() first and writes only where a reset was asked for, so other cameras are
    // not accessed mutably.
    const auto& taa = cam.read().camera.taa;
    if (taa && taa->reset_history) cam->camera.taa->reset_history = false;
  }
  auto& stats = world.init_resource<RenderStats>();
  stats.frame = ctx->renderer->last_frame_stats();
  stats.extract_ms = std::chrono::duration<double, std::milli>(extracted_at - start).count();
}

namespace {

// The three modes named here may present without waiting for the display; the remaining ones ask
// for vsync.
bool wants_vsync(PresentMode m) {
  return m != PresentMode::AutoNoVsync && m != PresentMode::Immediate && m != PresentMode::Mailbox;
}

void follow_window(World& world) {
  auto* ctx = world.get_resource_mut<RenderContext>();
  if (!ctx || !ctx->renderer) return;
  for (auto [win, raw] : world.query<Window, With<PrimaryWindow>, Opt<RawWindow>>()) {
    ctx->renderer->set_vsync(wants_vsync(win.present_mode));
    std::uint32_t w = win.resolution.physical_width;
    std::uint32_t h = win.resolution.physical_height;
    // For an SDL window the drawable size replaces the resolution in the component, as that is
    // what the GPU draws to. A zero size is passed over below, so the old targets stay until the
    // window has an area again.
    if (raw && raw->sdl) {
      glm::uvec2 d = drawable_size(*raw);
      w = d.x;
      h = d.y;
    }
    if (w > 0 && h > 0 && (w != ctx->renderer->width() || h != ctx->renderer->height())) {
      if (auto st = ctx->renderer->resize(w, h); !st) core::log("render")->error("resize: {}", st.error().what());
    }
    break;
  }
}

// Keeps the GPU copies of image assets in step: re-uploads those that changed
// after their first upload and frees those that were dropped.
void sync_image_assets(ResMut<RenderContext> ctx, Res<Assets<Image>> assets,
                       MessageReader<AssetEvent<Image>> events) {
  using Kind = AssetEvent<Image>::Kind;
  for (const AssetEvent<Image>& e : events.read()) {
    auto it = ctx->asset_images.find(e.id.index);
    // An image never uploaded needs nothing: its first use will read the asset as it is then.
    if (it == ctx->asset_images.end()) continue;
    if (e.kind == Kind::Removed) {
      ctx->renderer->remove_image(it->second);
      ctx->asset_images.erase(it);
      ctx->render_targets.erase(e.id.index);
      continue;
    }
    if (ctx->render_targets.contains(e.id.index)) continue;  // drawn by its camera, not from its pixels
    const Image* img = assets->get(e.id);
    if (e.kind != Kind::Modified || !img) continue;
    if (auto st = ctx->renderer->update_image(it->second, *img); !st) {
      core::log("render")->error("image not updated: {}", st.error().what());
    }
  }
}

}  // namespace

void add_screenshot_service(App& app);  // screenshot.cpp

// Takes the size and vsync from the primary window when there is one. With an SDL handle the
// renderer presents to that window; otherwise it draws off screen. A renderer that cannot start
// ends in fatal(), so the code after it has a valid one.
void RenderPlugin::build(App& app) const {
  World& world = app.world();
  RendererOptions opts = options;
  SDL_Window* sdl = nullptr;
  for (auto [win, raw] : world.query<Window, With<PrimaryWindow>, Opt<RawWindow>>()) {
    opts.width = win.resolution.physical_width;
    opts.height = win.resolution.physical_height;
    opts.vsync = wants_vsync(win.present_mode);
    if (raw) sdl = raw->sdl;
    break;
  }
  auto renderer = sdl ? Renderer::create_for_window(sdl, opts, shaders) : Renderer::create_offscreen(opts, shaders);
  if (!renderer) {
    core::log("render")->critical("renderer not started: {}", renderer.error().what());
    fatal(renderer.error().what());
  }
  RenderContext context;
  context.renderer = std::move(*renderer);
  app.insert_resource(std::move(context));
  app.init_resource<DebugLines>().init_resource<AmbientLight3d>().init_resource<RenderStats>();
  // Decided once, at build time: image assets have to be registered before this plugin for their
  // changes to reach the GPU.
  if (world.contains_resource<Assets<Image>>()) {
    app.add_systems(Last, chain(sync_image_assets, follow_window, render_frame));
  } else {
    app.add_systems(Last, chain(follow_window, render_frame));
  }
  add_screenshot_service(app);
}

}  // namespace quarn::engine::render
