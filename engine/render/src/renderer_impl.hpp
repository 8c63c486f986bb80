#pragma once
// The renderer's state. Split over renderer.cpp (resources), frame.cpp
// (recording a frame), targets.cpp (images the frame draws into) and
// swapchain.cpp (the window path).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan.h>

#include "draw_list.hpp"
#include "gpu.hpp"
#include "gpu_layouts.hpp"
#include "pipelines.hpp"
#include "quarn/engine/render/renderer.hpp"
#include "quarn/engine/render/vulkan_access.hpp"

namespace quarn::engine::render {

inline constexpr std::uint32_t kFramesInFlight = 2;
inline constexpr VkFormat kHdrFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
inline constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
inline constexpr VkFormat kOffscreenFormat = VK_FORMAT_R8G8B8A8_SRGB;
inline constexpr VkFormat kAoFormat = VK_FORMAT_R8_UNORM;

struct MeshSlot {
  bool live = false;
  GpuBuffer vertices;
  GpuBuffer indices;
  std::uint32_t index_count = 0;
  Topology topology = Topology::Triangles;
};

struct ImageSlot {
  bool live = false;
  GpuImage image;
  VkSampler sampler = VK_NULL_HANDLE;  // owned by the sampler cache
  ImageDimension dimension = ImageDimension::D2;
};

// A descriptor set whose uniform bindings have one buffer per frame in flight.
struct BindingSet {
  std::vector<MaterialBinding> bindings;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;  // owned by the layout cache
  std::array<VkDescriptorSet, kFramesInFlight> sets{};
  std::array<std::vector<GpuBuffer>, kFramesInFlight> buffers;  // one per uniform binding, in order
  std::uint64_t version = 1;
  std::array<std::uint64_t, kFramesInFlight> uploaded{};
};

struct MaterialSlot {
  bool live = false;
  bool standard = false;
  StandardMaterial base;
  BindingSet set;
  VkPipelineLayout layout = VK_NULL_HANDLE;  // owned by the layout cache
  VkPipeline pipeline = VK_NULL_HANDLE;      // owned by the pipeline cache
  VkPipeline shadow_pipeline = VK_NULL_HANDLE;  // alpha-masked standard materials only; cached
  AlphaMode alpha = AlphaMode::Opaque;
  bool casts_shadows = true;
};

struct PostPassSlot {
  bool live = false;
  bool enabled = true;
  PostStage stage = PostStage::BeforeBloom;
  BindingSet extra;  // bindings from 2 up
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // [frame][source image] sets holding bindings 0..N
  std::array<std::array<VkDescriptorSet, 2>, kFramesInFlight> sets{};
};

struct FrameSlot {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  VkSemaphore acquired = VK_NULL_HANDLE;
  GpuBuffer view_ubo;
  GpuBuffer lights_ubo;
  GpuBuffer instances;
  GpuBuffer lines;
  GpuBuffer hdr_readback;
  VkDescriptorSet view_set = VK_NULL_HANDLE;
  bool submitted = false;
};

// Images a frame draws into; rebuilt on resize.
struct Targets {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<GpuImage, 2> hdr;
  GpuImage depth;
  GpuImage bloom;  // mip chain, kept in the general layout
  GpuImage output;  // offscreen only
  GpuImage ao;      // ambient occlusion, one channel
  GpuImage history;  // temporal anti-aliasing: last frame's resolved image
  // Read-only sets: [i] samples hdr[i]; bloom_down[m] samples mip m-1 (mip 0 samples hdr via down_from_hdr).
  std::array<VkDescriptorSet, 2> sample_hdr{};
  std::array<VkDescriptorSet, 2> tonemap{};
  std::vector<VkDescriptorSet> bloom_down;
  std::vector<VkDescriptorSet> bloom_up;  // [m] samples mip m+1
  VkDescriptorSet depth_sample = VK_NULL_HANDLE;  // the depth buffer, nearest filtering
  std::array<VkDescriptorSet, 2> ao_apply{};      // hdr[i] with the occlusion
  std::array<VkDescriptorSet, 2> taa{};           // hdr[i], history, depth
  VkDescriptorPool pool = VK_NULL_HANDLE;  // the sets above
};

struct Swapchain {
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkExtent2D extent{};
  std::vector<VkImage> images;
  std::vector<VkImageView> views;
  std::vector<VkSemaphore> rendered;  // one per image
  std::uint32_t current = 0;
};

struct Renderer::Impl {
  std::unique_ptr<GpuContext> ctx;
  ShaderLibrary shaders;
  RendererOptions options;
  SDL_Window* window = nullptr;
  Swapchain swapchain;
  bool swapchain_stale = false;

  std::vector<MeshSlot> meshes;
  std::vector<MeshInfo> mesh_info;
  std::vector<ImageSlot> images;
  std::vector<MaterialSlot> materials;
  std::vector<MaterialInfo> material_info;
  std::vector<PostPassSlot> post_passes;
  ImageId white;

  // Caches of shared Vulkan objects.
  std::map<std::vector<std::pair<std::uint32_t, VkDescriptorType>>, VkDescriptorSetLayout> layout_cache;
  std::map<VkDescriptorSetLayout, VkPipelineLayout> mesh_layout_cache;
  std::map<VkPipelineLayout, VkPipeline> mask_shadow_cache;
  std::map<std::tuple<std::string, std::string, int, bool, float, bool, VkPipelineLayout>, VkPipeline> pipeline_cache;
  std::map<std::tuple<int, int, int, int, int, int, float, float>, VkSampler> sampler_cache;
  std::vector<VkDescriptorPool> pools;
  std::unordered_map<VkDescriptorSet, VkDescriptorPool> set_pool;

  VkDescriptorSetLayout view_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout sample_layout = VK_NULL_HANDLE;   // 0 texture, 1 sampler
  VkDescriptorSetLayout tonemap_layout = VK_NULL_HANDLE;  // 0 texture, 1 sampler, 2 bloom texture
  VkPipelineLayout shadow_pipeline_layout = VK_NULL_HANDLE;
  VkPipelineLayout lines_pipeline_layout = VK_NULL_HANDLE;
  VkPipelineLayout post_pipeline_layout = VK_NULL_HANDLE;
  VkPipelineLayout tonemap_pipeline_layout = VK_NULL_HANDLE;
  VkPipeline shadow_pipeline = VK_NULL_HANDLE;
  VkPipeline lines_pipeline = VK_NULL_HANDLE;
  VkPipeline tonemap_pipeline = VK_NULL_HANDLE;
  VkPipeline bloom_down_pipeline = VK_NULL_HANDLE;
  VkPipeline bloom_up_pipeline = VK_NULL_HANDLE;
  VkPipeline fxaa_pipeline = VK_NULL_HANDLE;
  VkPipeline ssao_pipeline = VK_NULL_HANDLE;
  VkPipeline ssao_apply_pipeline = VK_NULL_HANDLE;
  VkPipelineLayout ssao_pipeline_layout = VK_NULL_HANDLE;
  VkPipeline taa_pipeline = VK_NULL_HANDLE;
  VkPipelineLayout taa_pipeline_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout taa_layout = VK_NULL_HANDLE;
  bool taa_history_valid = false;
  std::uint64_t taa_frame = 0;
  glm::mat4 prev_view_proj{1.0f};
  VkSampler nearest_clamp = VK_NULL_HANDLE;
  VkPipeline blit_pipeline = VK_NULL_HANDLE;
  VkFormat blit_format = VK_FORMAT_UNDEFINED;
  VkSampler linear_clamp = VK_NULL_HANDLE;
  VkSampler shadow_sampler = VK_NULL_HANDLE;
  GpuImage shadow_map;
  std::uint32_t shadow_map_size = 0;
  GpuImage point_shadow_map;  // kMaxPointShadows * 6 layers
  static constexpr std::uint32_t kPointShadowSize = 512;

  Targets targets;
  std::array<FrameSlot, kFramesInFlight> frames;
  std::uint64_t frame_number = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> graveyard;

  std::map<int, Overlay> overlays;

  DrawList draw_list;
  DrawListScratch scratch;
  FrameStats stats;
  bool hdr_captured = false;
  std::vector<gpu::LineVertex> line_vertices;

  ~Impl();

  // renderer.cpp
  Status init();
  Result<VkDescriptorSet> allocate_set(VkDescriptorSetLayout layout);
  void free_set(VkDescriptorSet set);
  Result<VkDescriptorSetLayout> layout_for(const std::vector<std::pair<std::uint32_t, VkDescriptorType>>& sig);
  VkSampler sampler_for(const SamplerDescriptor& d);
  Status make_binding_set(BindingSet& set, bool post_pass);
  void write_binding_descriptors(BindingSet& set, std::uint32_t frame, VkDescriptorSet target);
  void upload_binding_set(BindingSet& set, std::uint32_t frame);
  void destroy_binding_set(BindingSet& set);
  void bury(std::function<void()> fn);
  void run_graveyard(bool all);
  Result<VkPipeline> mesh_pipeline(const std::string& vs, const std::string& fs, AlphaMode alpha, bool double_sided,
                                   float depth_bias, bool depth_write, VkPipelineLayout layout);
  Result<ImageId> add_image_impl(const Image& data);
  Result<ImageSlot> upload_image(const Image& data);
  Result<MeshSlot> upload_mesh(const MeshData& mesh);
  void bury_mesh(const MeshSlot& slot);
  void write_post_sources(PostPassSlot& pass);
  Result<MaterialId> add_material_slot(MaterialSlot slot, const std::string& vs, const std::string& fs,
                                       bool double_sided, float depth_bias, bool depth_write);

  // targets.cpp
  Status create_targets(std::uint32_t width, std::uint32_t height);
  void destroy_targets();
  Status ensure_shadow_map(std::uint32_t size);
  Status create_point_shadow_map();
  void write_view_sets();
  Status ensure_blit_pipeline(VkFormat format);

  // frame.cpp
  Status render(const Scene& scene);
  Result<std::uint32_t> acquire(FrameSlot& frame);

  // swapchain.cpp
  Status create_swapchain();
  void destroy_swapchain();
};

std::uint32_t bloom_mip_count(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension);

}  // namespace quarn::engine::render
