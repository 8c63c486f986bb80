#pragma once
// The renderer: owns the Vulkan device, the meshes, images, materials and
// post-process passes given to it, and draws one Scene per call to render().
// Frames go either to an offscreen target (tests, headless runs, icons) or to
// a window: its swapchain, or on a CPU device its own pixels. Not
// thread-safe: one thread (the frame's) calls it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/engine/render/adapter.hpp"
#include "quarn/engine/render/handles.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/render/post_process.hpp"
#include "quarn/engine/render/scene.hpp"
#include "quarn/engine/render/shader_library.hpp"

struct SDL_Window;

namespace quarn::engine::render {

struct RendererOptions {
  std::uint32_t width = 256;
  std::uint32_t height = 256;
  bool validation = false;  // also on when QUARN_VK_VALIDATION is set
  std::uint32_t shadow_map_size = 2048;
  bool batching = true;     // false: one draw call per instance (for comparison)
  bool vsync = true;        // window only
  // A window on a CPU device (no GPU) takes each picture into its own pixels
  // once the frame is done, not through a swapchain: the next frame is drawn
  // meanwhile. False: a swapchain on every device.
  bool direct_present = true;
  bool capture_hdr = false; // keep the image that enters tone mapping for read_hdr()
};

struct FrameStats {
  std::uint32_t draw_calls = 0;
  std::uint32_t instances_drawn = 0;
  std::uint32_t instances_culled = 0;
  std::uint32_t instances_unmatched = 0;  // left out: mesh and material of different vertex layouts
  std::uint32_t shadow_draw_calls = 0;
  std::uint32_t passes = 0;  // passes of the frame's graphs that ran, every view's
};

// Live meshes, materials and images (those added and not yet removed).
struct ResourceCounts {
  std::size_t meshes = 0;
  std::size_t materials = 0;
  std::size_t images = 0;
  std::size_t shared_indices = 0;  // index lists still held by their adder or a mesh
};

// The offset of pixel (x, y)'s four values in an image of `values` values:
// std::out_of_range for a pixel past its edge or an image whose values do not
// fill width × height.
inline std::size_t rgba_offset(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                               std::size_t values) {
  const std::size_t needed = std::size_t(width) * height * 4;
  if (values != needed) {
    throw std::out_of_range("immagine " + std::to_string(width) + "x" + std::to_string(height) + " con " +
                            std::to_string(values) + " valori invece di " + std::to_string(needed));
  }
  if (x >= width || y >= height) {
    throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") fuori dall'immagine " +
                            std::to_string(width) + "x" + std::to_string(height));
  }
  return (std::size_t(y) * width + x) * 4;
}

// Pixels of the final image, RGBA8 sRGB, rows from the top.
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return rgba.data() + rgba_offset(x, y, width, height, rgba.size());
  }
};

// The HDR image as the main pass left it, linear RGBA floats.
struct HdrPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> rgba;
  const float* at(std::uint32_t x, std::uint32_t y) const {
    return rgba.data() + rgba_offset(x, y, width, height, rgba.size());
  }
};

struct CaptureId {
  std::uint64_t value = 0;
  bool operator==(const CaptureId&) const = default;
};

class Renderer {
 public:
  static core::Result<std::unique_ptr<Renderer>> create_offscreen(const RendererOptions& options,
                                                                  ShaderLibrary shaders = {});
  static core::Result<std::unique_ptr<Renderer>> create_for_window(SDL_Window* window, const RendererOptions& options,
                                                                   ShaderLibrary shaders = {});
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  const AdapterInfo& adapter() const;
  // A window written directly, without a swapchain (RendererOptions::direct_present).
  bool presents_directly() const;
  std::uint32_t width() const;
  std::uint32_t height() const;
  // Errors the validation layer reported so far (0 when it is off).
  std::uint64_t validation_errors() const;

  core::Result<MeshId> add_mesh(const MeshData& mesh);
  // An index list many meshes with the same layout of vertices draw with (a
  // grid of many tiles), kept once on the GPU. It lives while its adder holds
  // it (until remove_shared_indices) or a mesh draws with it; then it goes once
  // no frame in flight uses it.
  core::Result<SharedIndicesId> add_shared_indices(std::span<const std::uint32_t> indices,
                                                   Topology topology = Topology::Triangles);
  // Drops the adder's hold; meshes that draw with the list keep it alive.
  void remove_shared_indices(SharedIndicesId id);
  // A mesh of `mesh`'s vertices drawn with a shared index list (mesh.indices
  // stays empty; every shared index must name one of its vertices). It holds
  // the list until it is removed or updated.
  core::Result<MeshId> add_mesh(const MeshData& mesh, SharedIndicesId indices);
  // Draws a mesh made with shared indices with another list from the next
  // frame (a coarser one over the same vertices); it lets go of the old one.
  core::Status set_mesh_indices(MeshId id, SharedIndicesId indices);
  // Replaces a mesh's data under the same id (dynamic meshes); the old buffers
  // go once no frame in flight uses them.
  core::Status update_mesh(MeshId id, const MeshData& mesh);
  void remove_mesh(MeshId id);
  // A mesh the GPU skinning pass poses each frame from `source` (a mesh with
  // skin influences; see SkinDraw). It starts in the bind pose and is drawn,
  // culled and removed like any mesh.
  core::Result<MeshId> add_skinned_mesh(MeshId source);
  // Replaces a mesh's culling box (a posed mesh's box follows its pose).
  void set_mesh_aabb(MeshId id, const Aabb& aabb);
  core::Result<ImageId> add_image(const Image& image);
  // Replaces an image's pixels (any size or format) under the same id; the
  // materials and passes that use it see the new image from the next frame.
  core::Status update_image(ImageId id, const Image& image);
  // The GPU image goes once no frame in flight uses it; materials and passes
  // that still name it sample plain white from the next frame.
  void remove_image(ImageId id);

  core::Result<MaterialId> add_material(const StandardMaterial& base, const MaterialExtension& extension = {});
  core::Result<MaterialId> add_material(const CustomMaterial& material);
  // Overwrites a uniform binding's bytes (the size must match); seen from the next frame.
  core::Status set_material_uniform(MaterialId id, std::uint32_t binding, std::span<const std::byte> bytes);
  // Replaces the material's own shader constants (all of them); its pipelines
  // are made again with them. Refused, and nothing changed, for an id below
  // kFirstMaterialConstant, an id given twice or a pipeline that cannot be made.
  core::Status set_material_constants(MaterialId id, std::span<const ShaderConstant> constants);
  // Replaces the standard part of a standard (or extended) material.
  core::Status set_standard(MaterialId id, const StandardMaterial& base);
  void remove_material(MaterialId id);

  core::Result<PostPassId> add_post_pass(const PostPassDesc& desc);
  core::Status set_post_pass_uniform(PostPassId id, std::uint32_t binding, std::span<const std::byte> bytes);
  // A disabled pass is skipped: the image goes on unchanged.
  void set_post_pass_enabled(PostPassId id, bool enabled);

  void set_batching(bool on);
  // Window only: vertical sync on or off, from the next frame.
  void set_vsync(bool on);
  void set_shadow_map_size(std::uint32_t size);
  // Resizes the offscreen target, or follows the window after a resize.
  core::Status resize(std::uint32_t width, std::uint32_t height);

  core::Status render(const Scene& scene);
  // One frame of several views. views[0] covers the window (its target and
  // viewport are ignored) and brings the UI and GUI layers, which are drawn
  // over the window after every view. The others follow in order, each into
  // its render target or its rectangle of the window (clamped to the target;
  // a view left without pixels is skipped). Views after the first draw meshes,
  // lights and lines; particle effects, GPU skinning and the custom
  // post-process passes run for the first view only (skinned meshes are posed
  // before any view draws).
  core::Status render(std::span<const Scene> views);
  // A colour image that views draw into (Scene::target) and that materials,
  // passes and the GUI sample; transparent until a view draws it.
  core::Result<ImageId> add_render_target(std::uint32_t width, std::uint32_t height);
  // A render target's pixels as the last frame left them (waits for the GPU).
  core::Result<Pixels> read_image(ImageId id);
  const FrameStats& last_frame_stats() const;
  ResourceCounts resource_counts() const;

  // Captures without waiting for the GPU: capture() copies the window's next
  // frame (or, given a render target, that image as the next frame leaves it)
  // into a buffer of its own; take_capture() hands the pixels over once the
  // GPU finished that frame (nothing before; an error when the copy could not
  // be made), and releases the capture. Each capture is taken once.
  CaptureId capture(std::optional<ImageId> image = std::nullopt);
  std::optional<core::Result<Pixels>> take_capture(CaptureId id);
  // Whether a capture waits for a frame to copy it (so the next frame must be drawn).
  bool capture_waiting() const;

  // With a window: copy the next frame's image before it is presented, for read_pixels().
  void request_capture();
  // The last frame: the offscreen target, or with a window the frame copied
  // after request_capture() (an error before one was copied).
  core::Result<Pixels> read_pixels();
  core::Result<HdrPixels> read_hdr();
  core::Status save_png(const std::filesystem::path& path);

  struct Impl;
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  explicit Renderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Encodes RGBA8 pixels as PNG and writes them atomically.
core::Status write_png(const std::filesystem::path& path, const Pixels& pixels);

}  // namespace quarn::engine::render
