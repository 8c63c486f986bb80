#pragma once
// The renderer's state. Split over renderer.cpp (what the API adds and
// removes), frame.cpp (the list of passes, and one frame through it),
// targets.cpp (the images frames draw into) and swapchain.cpp (the window
// path); the passes themselves are under passes/.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

#include "draw_list.hpp"
#include "frame_graph.hpp"
#include "gpu.hpp"
#include "gpu_layouts.hpp"
#include "present_pacer.hpp"
#include "quarn/engine/render/renderer.hpp"
#include "quarn/engine/render/vulkan_access.hpp"
#include "render_device.hpp"
#include "resources.hpp"

namespace quarn::engine::render {

inline constexpr VkFormat kOffscreenFormat = VK_FORMAT_R8G8B8A8_SRGB;

// A frame's finished picture, copied out for a window written directly
// (Renderer::Impl::direct_present), shown once the frame is done.
struct WindowPicture {
  GpuBuffer buffer;  // RGBA8, tightly packed
  VkExtent2D extent{};
  std::uint64_t frame = 0;
  bool waiting = false;  // drawn or in flight, not shown yet
};

// What one frame in flight records and submits with.
struct FrameSlot {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  VkSemaphore acquired = VK_NULL_HANDLE;
  GpuBuffer view_ubo;
  GpuBuffer lights_ubo;
  GpuBuffer instances;
  VkDescriptorSet view_set = VK_NULL_HANDLE;
  WindowPicture picture;
};

// A view after the first (Renderer::render with several views): its own
// images, sized to what it draws, its own passes and per-frame buffers.
// Kept from frame to frame under its key: the render target it draws, or
// for the window its place among the window's further views.
struct ViewSlot {
  GpuBuffer view_ubo;
  GpuBuffer lights_ubo;
  GpuBuffer instances;
  VkDescriptorSet view_set = VK_NULL_HANDLE;
};

struct ExtraView {
  std::optional<ImageId> target;
  std::size_t window_index = 0;
  FrameTargets targets;
  FrameGraph graph;
  std::array<ViewSlot, kFramesInFlight> slots;
  std::array<GpuBuffer, kFramesInFlight> no_readback;  // further views keep no HDR copy
  glm::mat4 prev_view_proj{1.0f};
  DrawList draw_list;
  DrawListScratch scratch;
  std::uint64_t last_frame = 0;
  // This frame's, from setup to recording.
  FrameLights lights;
  std::optional<FrameContext> frame;
};

// One capture (Renderer::capture): asked for, then copied by a frame into
// its buffer, then ready once that frame is done.
struct CaptureJob {
  std::uint64_t id = 0;
  std::optional<ImageId> image;
  bool recorded = false;
  std::uint64_t frame = 0;  // the frame that copies it
  GpuBuffer buffer;
  VkExtent2D extent{};
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::optional<Error> error;
};

struct Swapchain {
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkExtent2D extent{};
  std::vector<GpuImage> images;       // owned by the swapchain; the views are ours
  std::vector<VkSemaphore> rendered;  // one per image
  bool copyable = false;              // images can be copied out (window screenshots)
};

struct Renderer::Impl {
  std::unique_ptr<RenderDevice> device;  // first: everything below is built on it
  RendererOptions options;
  SDL_Window* window = nullptr;
  // A window on a CPU device: frames draw into the offscreen target and their
  // pictures are written into the window's own pixels once done, so that the
  // next frame is queued while one is drawn (a swapchain's present on such a
  // device waits for the frame on this thread). No swapchain then.
  bool direct_present = false;
  PresentPacer pacer;
  bool picture_failure_reported = false;  // a picture the window refused, logged once
  Swapchain swapchain;
  bool swapchain_stale = false;

  // What the API added; ids index these and slots are never reused.
  std::vector<MeshSlot> meshes;
  std::vector<MeshInfo> mesh_info;
  std::vector<SharedIndicesSlot> shared_indices;
  std::vector<ImageSlot> images;
  std::vector<MaterialSlot> materials;
  std::vector<MaterialInfo> material_info;
  std::vector<PostPassSlot> post_passes;
  std::map<int, Overlay> overlays;
  ImageId white;  // stands in for textures that are not given, or were removed
  // Material pipelines, shared by materials with equal shaders, state and
  // constants. Bounded by the materials' distinct recipes times the light variants.
  using PipelineKey = std::tuple<std::string, std::string, int, bool, float, bool, float, bool, VertexLayout,
                                 VkPipelineLayout, std::vector<std::pair<std::uint32_t, std::uint32_t>>>;
  std::map<PipelineKey, VkPipeline> pipeline_cache;
  // The light variant of the last frame's main view: new materials make it first.
  std::uint32_t last_variant = 0;
  bool unmatched_reported = false;  // instances of a mesh and material of different layouts, logged once
  std::map<std::tuple<VkPipelineLayout, std::string, std::string, VertexLayout>, VkPipeline> shadow_pipeline_cache;

  // The frame.
  FrameGraph graph;
  FrameTargets targets;
  ShadowMaps shadows;
  VkSampler shadow_sampler = VK_NULL_HANDLE;
  std::array<FrameSlot, kFramesInFlight> frames;
  std::array<GpuBuffer, kFramesInFlight> hdr_readback;  // with options.capture_hdr
  bool hdr_captured = false;
  // A window frame copied out for read_pixels(): request_capture() asks, the
  // next frame copies its image before presenting it.
  bool capture_requested = false;
  GpuBuffer capture;
  VkExtent2D capture_extent{};
  VkFormat capture_format = VK_FORMAT_UNDEFINED;
  bool captured = false;
  Status copy_window_image(VkCommandBuffer cmd, GpuImage& image);
  std::vector<CaptureJob> captures;
  std::uint64_t next_capture = 1;
  // Records the copies of the captures asked for into this frame's commands.
  Status record_captures(VkCommandBuffer cmd, GpuImage& window_image, std::uint64_t frame);
  glm::mat4 prev_view_proj{1.0f};
  // The further views: those kept, the frame's list while it is drawn, and
  // those set up for this frame in order.
  std::vector<std::unique_ptr<ExtraView>> extra_views;
  std::span<const Scene> frame_views;
  std::vector<ExtraView*> drawn_views;
  DrawList draw_list;
  DrawListScratch scratch;
  FrameStats stats;

  ~Impl();
  GpuContext& gpu() const { return device->gpu(); }
  bool uses_swapchain() const { return window && !direct_present; }
  // Window frames can be copied out (read_pixels, captures).
  bool window_copyable() const { return direct_present || swapchain.copyable; }
  VkFormat output_format() const { return uses_swapchain() ? swapchain.format : kOffscreenFormat; }

  // renderer.cpp
  Status init();
  Status make_binding_set(BindingSet& set, bool post_pass);
  void write_binding_descriptors(BindingSet& set, std::uint32_t frame, VkDescriptorSet target);
  void sync_binding_sets(std::uint32_t frame);
  void destroy_binding_set(BindingSet& set);
  // `opaque_part`: the pipeline of a blended material's opaque part (MaterialPipeline::opaque_above).
  Result<VkPipeline> mesh_pipeline(const MaterialPipeline& recipe, std::uint32_t variant, VkPipelineLayout layout,
                                   bool opaque_part = false);
  // The material's pipeline for a light variant (or its opaque part's), made now when missing.
  Status ensure_pipeline(MaterialSlot& material, std::uint32_t variant, bool opaque_part = false);
  // Every pipeline the list's batches draw with in that variant.
  void prepare_pipelines(const DrawList& list, std::uint32_t variant);
  Result<ImageId> add_image_impl(const Image& data);
  Result<ImageSlot> upload_image(const Image& data);
  void bury_image(const ImageSlot& slot);
  // Points every binding that names `from` at `to`, from each frame slot's next frame.
  void retarget_bindings(ImageId from, ImageId to);
  Result<MeshSlot> upload_mesh(const MeshData& mesh);
  void bury_mesh(const MeshSlot& slot);
  // Drops one hold on a shared index list; the last buries its buffer.
  void release_shared_indices(SharedIndicesId id);
  void write_post_sources(PostPassSlot& pass);
  // The material's shadow-caster stage: empty keys for plain depth.
  struct ShadowStage {
    std::string vertex;
    std::string fragment;
  };
  Result<MaterialId> add_material_slot(MaterialSlot slot, MaterialInfo info, const ShadowStage& shadow = {});

  // frame.cpp
  Status build_frame_graph();
  Status render(const Scene& scene);
  Status submit(FrameSlot& frame, std::uint32_t image_index);

  // views.cpp
  Status setup_extra_views(FrameContext& first);
  void record_extra_views(FrameContext& first);
  Result<ExtraView*> extra_view(std::optional<ImageId> target, std::size_t window_index, VkExtent2D extent,
                                VkFormat output_format);
  Status build_view_graph(ExtraView& view);
  void destroy_extra_view(ExtraView& view);
  void evict_extra_views(std::uint64_t frame);
  Result<ImageId> add_render_target(std::uint32_t width, std::uint32_t height);

  // targets.cpp
  Status create_targets(std::uint32_t width, std::uint32_t height);
  // The HDR pair, depth and bloom chain or its stand-in (as t.bloom_chain
  // says), and with `offscreen` the output, of a frame of this size.
  Status create_frame_images(FrameTargets& t, std::uint32_t width, std::uint32_t height, VkFormat output_format,
                             bool offscreen);
  // Keeps t.bloom_chain, so that images made again come with the chain as before.
  void destroy_frame_images(FrameTargets& t);
  Status make_bloom_chain(FrameTargets& t, bool on);
  // Makes or lets go of the bloom chain of a view whose camera turned bloom on
  // or off (waits for the device; the view's passes are resized).
  Status fit_bloom_chain(FrameTargets& t, FrameGraph& frame_graph, bool on);
  void write_view_set(VkDescriptorSet set, const GpuBuffer& view_ubo, const GpuBuffer& lights_ubo);
  void destroy_targets();
  // The shadow maps at their sizes when this frame's views draw them, else one
  // texel a layer (waits for the device when one changes).
  Status fit_shadow_maps(ShadowMapsUsed used);
  void write_view_sets();

  // window_present.cpp
  // Copies the finished output into the slot's picture (recorded last).
  Status record_picture(FrameSlot& frame, GpuImage& output, std::uint64_t number);
  // Shows the newest picture whose frame is done, paced to the display when
  // vsync is on; older ones are dropped.
  void show_finished_picture();

  // swapchain.cpp
  Status create_swapchain();
  // The frame's images at the window's size, for a window written directly.
  Status create_window_targets();
  void destroy_swapchain();
  Result<std::uint32_t> acquire(FrameSlot& frame);
};

}  // namespace quarn::engine::render
