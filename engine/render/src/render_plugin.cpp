#include "quarn/engine/render/render_plugin.hpp"

#include <chrono>

#include "quarn/core/log.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::engine::render {

core::Result<MeshId> RenderContext::add_mesh(MeshData mesh, bool render_only) {
  if (!renderer) return core::Error("no renderer");
  auto id = renderer->add_mesh(mesh);
  if (!id) return id;
  if (!render_only) cpu_meshes[id->index] = std::make_shared<const MeshData>(std::move(mesh));
  return id;
}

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

core::Result<ImageId> RenderContext::image(const Assets<Image>& assets, const Handle<Image>& handle) {
  if (!renderer) return core::Error("no renderer");
  if (auto it = asset_images.find(handle.id().index); it != asset_images.end()) return it->second;
  const Image* img = assets.get(handle);
  if (!img) return core::Error("image not loaded yet");
  auto id = renderer->add_image(*img);
  if (id) asset_images[handle.id().index] = *id;
  return id;
}

void RenderContext::remove_mesh(MeshId id) {
  if (renderer) renderer->remove_mesh(id);
  cpu_meshes.erase(id.index);
}

OwnedMesh::Lease::~Lease() {
  auto queue = dropped.lock();
  if (!queue) return;
  std::lock_guard lock(queue->mutex);
  queue->ids.push_back(id);
}

core::Result<OwnedMesh> RenderContext::add_owned_mesh(MeshData mesh, bool render_only) {
  auto id = add_mesh(std::move(mesh), render_only);
  if (!id) return std::move(id).error();
  return OwnedMesh(std::make_shared<const OwnedMesh::Lease>(*id, dropped_meshes));
}

void RenderContext::free_dropped_meshes() {
  std::vector<MeshId> ids;
  {
    std::lock_guard lock(dropped_meshes->mutex);
    ids.swap(dropped_meshes->ids);
  }
  for (MeshId id : ids) remove_mesh(id);
}

const MeshData* RenderContext::cpu_mesh(MeshId id) const {
  auto it = cpu_meshes.find(id.index);
  return it == cpu_meshes.end() ? nullptr : it->second.get();
}

std::optional<glm::dvec3> extract_scene(World& world, Scene& scene) {
  scene.instances.clear();
  scene.lines.clear();
  scene.skins.clear();
  scene.joint_matrices.clear();
  scene.particles.clear();
  scene.directional_lights.clear();
  scene.point_lights.clear();
  glm::dvec3 origin(0.0);
  bool have_camera = false;
  for (auto [cam, gt] : world.query<Camera3d, GlobalTransform>()) {
    if (!cam.active) continue;
    origin = gt.translation;
    scene.camera = cam.camera;
    scene.camera.world_from_view = gt.matrix_relative_to(origin);
    scene.shadow_filter = cam.shadow_filter;
    have_camera = true;
    break;
  }
  scene.origin = origin;
  const auto* time = world.get_resource<Time>();
  scene.time = time ? time->elapsed_secs() : 0.0f;
  if (!have_camera) {
    const auto* clear = world.get_resource<ClearColor>();
    scene.camera.clear_color = clear ? clear->color : ClearColor{}.color;
    return std::nullopt;
  }
  if (const auto* ambient = world.get_resource<AmbientLight3d>()) scene.ambient = ambient->light;
  for (auto [light, gt] : world.query<DirectionalLight3d, GlobalTransform>()) {
    DirectionalLight l = light.light;
    l.direction = glm::vec3(gt.forward());
    scene.directional_lights.push_back(l);
  }
  // Only so many point lights are drawn: the nearest visible ones.
  for (auto [light, gt, vis] : world.query<PointLight3d, GlobalTransform, Opt<InheritedVisibility>>()) {
    if (vis && !vis->visible) continue;
    PointLight l = light.light;
    l.position = glm::vec3(gt.translation - origin);
    scene.point_lights.push_back(l);
  }
  keep_nearest_point_lights(scene.point_lights);
  for (auto [mesh, material, gt, vis, no_shadow] :
       world.query<Mesh3d, MeshMaterial3d, GlobalTransform, Opt<InheritedVisibility>, Has<NotShadowCaster>>()) {
    if (vis && !vis->visible) continue;
    scene.instances.push_back({mesh.id, material.id, gt.matrix_relative_to(origin), !no_shadow});
  }
  if (auto* lines = world.get_resource_mut<DebugLines>()) {
    for (const auto& l : lines->lines) {
      scene.lines.push_back({glm::vec3(l.a - origin), glm::vec3(l.b - origin), l.color});
    }
    lines->lines.clear();
  }
  if (const auto* more = world.get_resource<SceneExtractors>()) {
    for (auto* extract : more->extractors) extract(world, scene, origin);
  }
  return origin;
}

namespace {

// The frame's scene, kept between frames so its vectors keep their capacity.
struct ExtractedScene {
  Scene scene;
};

}  // namespace

void render_frame(World& world) {
  auto* ctx = world.get_resource_mut<RenderContext>();
  if (!ctx || !ctx->renderer) return;
  ctx->free_dropped_meshes();
  auto& extracted = world.init_resource<ExtractedScene>();
  auto start = std::chrono::steady_clock::now();
  bool have_camera = extract_scene(world, extracted.scene).has_value();
  extract_ui_layers(world, extracted.scene);
  auto extracted_at = std::chrono::steady_clock::now();
  // Screens of interface alone (menus) draw over the clear colour.
  if (!have_camera && extracted.scene.ui.list.quads.empty() && extracted.scene.gui.frame.commands.empty()) return;
  if (auto st = ctx->renderer->render(extracted.scene); !st) {
    core::log("render")->error("frame not drawn: {}", st.error().what());
  }
  auto& stats = world.init_resource<RenderStats>();
  stats.frame = ctx->renderer->last_frame_stats();
  stats.extract_ms = std::chrono::duration<double, std::milli>(extracted_at - start).count();
}

namespace {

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
    if (it == ctx->asset_images.end()) continue;
    if (e.kind == Kind::Removed) {
      ctx->renderer->remove_image(it->second);
      ctx->asset_images.erase(it);
      continue;
    }
    const Image* img = assets->get(e.id);
    if (e.kind != Kind::Modified || !img) continue;
    if (auto st = ctx->renderer->update_image(it->second, *img); !st) {
      core::log("render")->error("image not updated: {}", st.error().what());
    }
  }
}

}  // namespace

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
  if (world.contains_resource<Assets<Image>>()) {
    app.add_systems(Last, chain(sync_image_assets, follow_window, render_frame));
  } else {
    app.add_systems(Last, chain(follow_window, render_frame));
  }
}

}  // namespace quarn::engine::render
