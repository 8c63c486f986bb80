#pragma once
// The renderer in the app. RenderPlugin creates the renderer when it is added
// (into the primary window when there is an OS window, else offscreen at the
// window's size), so start-up systems can add meshes and materials through
// RenderContext. Each frame, in `Last`, render_frame() extracts the visible
// mesh entities, the active 3D camera and the lights into a Scene and draws it;
// DebugLines are drawn for that frame only. Main thread only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "quarn/engine/asset.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/renderer.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::engine {
class App;
}

namespace quarn::engine::render {

// Components.
struct Mesh3d {
  MeshId id;
};
struct MeshMaterial3d {
  MaterialId id;
};
struct NotShadowCaster {};

// Meshes whose holders drop them: OwnedMesh keeps a mesh alive while any copy
// of it lives (typically one, on the entity that draws it beside its Mesh3d);
// when the last copy goes (the entity is despawned, the component replaced)
// the mesh and its CPU copy are freed before the next frame is drawn.
struct DroppedMeshes {
  std::mutex mutex;
  std::vector<MeshId> ids;
  std::vector<SharedIndicesId> shared_indices;
};

class OwnedMesh {
 public:
  OwnedMesh() = default;
  MeshId id() const { return lease_ ? lease_->id : MeshId{}; }
  bool valid() const { return lease_ != nullptr; }

 private:
  friend struct RenderContext;
  struct Lease {
    Lease(MeshId i, std::weak_ptr<DroppedMeshes> d) : id(i), dropped(std::move(d)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();
    MeshId id;
    std::weak_ptr<DroppedMeshes> dropped;
  };
  explicit OwnedMesh(std::shared_ptr<const Lease> lease) : lease_(std::move(lease)) {}
  std::shared_ptr<const Lease> lease_;
};

// An index list meshes share (Renderer::add_shared_indices), held while any
// copy of this lives; when the last goes, the hold is dropped before the next
// frame is drawn, and the list goes with the last mesh drawn with it.
class SharedIndices {
 public:
  SharedIndices() = default;
  SharedIndicesId id() const { return lease_ ? lease_->id : SharedIndicesId{}; }
  bool valid() const { return lease_ != nullptr; }

 private:
  friend struct RenderContext;
  struct Lease {
    Lease(SharedIndicesId i, std::weak_ptr<DroppedMeshes> d) : id(i), dropped(std::move(d)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();
    SharedIndicesId id;
    std::weak_ptr<DroppedMeshes> dropped;
  };
  explicit SharedIndices(std::shared_ptr<const Lease> lease) : lease_(std::move(lease)) {}
  std::shared_ptr<const Lease> lease_;
};

// A 3D camera; its view comes from the entity's GlobalTransform. Every active
// camera draws a view, by increasing `order` (the first found first on a tie):
// into the window, whole or its `viewport`, or into an image asset (`target`,
// drawn at the image's size; materials and the GUI sample it like any image
// and it starts transparent). Its clear colour's alpha stays in image targets.
// The first camera that draws the whole window is the frame's main view (it
// alone has particle effects and the custom post-process passes); without
// one, the window is cleared to ClearColor and the cameras draw over it.
struct Camera3d {
  Camera camera;  // projection, clear colour, HDR, exposure, bloom, fog (world_from_view is ignored)
  ShadowFilter shadow_filter = ShadowFilter::Gaussian;
  bool active = true;
  int order = 0;
  std::optional<Handle<Image>> target;  // nothing: the window
  std::optional<ViewRect> viewport;     // physical pixels of the target; clamped to it
};

// Which cameras see an entity: a camera draws the meshes and lights whose
// layers share a bit with its own. Entities (cameras included) without it are
// on layer 0 alone.
struct RenderLayers {
  std::uint32_t mask = 1;
  static RenderLayers layer(unsigned n) { return {n < 32 ? 1u << n : 0u}; }
  bool intersects(const RenderLayers& other) const { return (mask & other.mask) != 0; }
};

// Directional lights shine along their entity's -Z; point lights sit at its position.
struct DirectionalLight3d {
  DirectionalLight light;  // `direction` is ignored
};
struct PointLight3d {
  PointLight light;  // `position` is ignored
};

// Resources.
struct AmbientLight3d {
  AmbientLight light;
};

// What a frame without an active 3D camera (interface alone) clears to, in
// linear RGBA; a camera clears to its own `clear_color`.
struct ClearColor {
  glm::vec4 color{0.0f, 0.0f, 0.0f, 1.0f};
};

// Immediate-mode lines in world coordinates, drawn in the next frame and then cleared.
struct DebugLines {
  struct Line {
    glm::dvec3 a;
    glm::dvec3 b;
    glm::vec4 color;
  };
  std::vector<Line> lines;
  void line(glm::dvec3 a, glm::dvec3 b, glm::vec4 color) { lines.push_back({a, b, color}); }
};

// The renderer, the CPU copies of meshes kept for picking, and the GPU copies
// of image assets.
struct RenderContext {
  std::unique_ptr<Renderer> renderer;
  std::unordered_map<std::uint32_t, std::shared_ptr<const MeshData>> cpu_meshes;
  std::unordered_map<AssetIndex, ImageId> asset_images;
  std::unordered_map<AssetIndex, ImageId> render_targets;  // image assets cameras draw into (also in asset_images)
  std::shared_ptr<DroppedMeshes> dropped_meshes = std::make_shared<DroppedMeshes>();

  // The GPU image of an image asset, uploaded on first use and kept in step
  // with the asset's changes until the asset is dropped; an error while the
  // asset is not loaded (callers try again on a later frame).
  core::Result<ImageId> image(const Assets<Image>& assets, const Handle<Image>& handle);

  // The render target a camera draws into for an image asset, made at the
  // asset's size on first use; image() then returns it too.
  core::Result<ImageId> render_target(const Assets<Image>& assets, const Handle<Image>& handle);

  // Uploads a mesh; keeps a CPU copy unless `render_only`.
  core::Result<MeshId> add_mesh(MeshData mesh, bool render_only = false);
  core::Status update_mesh(MeshId id, MeshData mesh, bool render_only = false);
  void remove_mesh(MeshId id);
  const MeshData* cpu_mesh(MeshId id) const;
  // Uploads a mesh that is freed when the last copy of the result goes.
  core::Result<OwnedMesh> add_owned_mesh(MeshData mesh, bool render_only = false);
  // Uploads an index list for many meshes (see SharedIndices).
  core::Result<SharedIndices> add_shared_indices(std::span<const std::uint32_t> indices,
                                                 Topology topology = Topology::Triangles);
  // Uploads a render-only mesh drawn with a shared index list (no CPU copy: it has no indices of its own).
  core::Result<MeshId> add_mesh(const MeshData& mesh, const SharedIndices& indices);
  // Frees the owned meshes and drops the shared index lists whose last copy
  // went (render_frame calls it).
  void free_dropped_meshes();
};

// A box in world space (double precision, like translations).
struct WorldAabb {
  glm::dvec3 min{0.0};
  glm::dvec3 max{0.0};
};

// The world-space box around the mesh an entity draws: the eight corners of
// its mesh's local box (kept with the mesh's CPU copy) through the entity's
// GlobalTransform. Nothing when the entity draws no mesh, has no transform,
// or its mesh has no CPU copy (render-only, or not uploaded).
std::optional<WorldAabb> mesh_world_bounds(const World& world, Entity entity);

// Further extraction for features with draws of their own (skinned meshes,
// particle effects): each runs after the camera, lights, meshes and lines are
// in the frame's scene, with the world position the scene is drawn around.
struct SceneExtractors {
  std::vector<void (*)(World& world, Scene& scene, glm::dvec3 origin)> extractors;
};

struct RenderStats {
  FrameStats frame;
  double extract_ms = 0.0;
};

struct RenderPlugin {
  RendererOptions options;
  ShaderLibrary shaders;
  void build(App& app) const;
};

// Builds the frame's main Scene from the world: the first active camera that
// draws the whole window, drawn at the origin (camera-relative coordinates
// keep planet-scale positions precise in float). Returns the world position
// that became the origin; nothing (and an empty scene) without such a camera.
std::optional<glm::dvec3> extract_scene(World& world, Scene& scene);

// Every view of the frame (see Camera3d): views[0] the main one (an empty
// scene clearing to ClearColor without a main camera), then the other active
// cameras by order. Debug lines go to the views drawn into the window.
// Cameras whose image target is not ready yet are left out.
// Returns whether any camera is active.
bool extract_views(World& world, std::vector<Scene>& views);

// Extracts and draws one frame (the system RenderPlugin adds to `Last`).
void render_frame(World& world);

}  // namespace quarn::engine::render
