#pragma once
// The Vulkan device and the raw resources built on it. Internal to the renderer;
// everything here is used from the render thread only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "quarn/core/result.hpp"
#include "quarn/engine/render/adapter.hpp"
#include "range_allocator.hpp"

namespace quarn::engine::render {

using core::Error;
using core::Result;
using core::Status;

// An error naming the failed call and its VkResult, or success.
Status vk_check(VkResult r, const char* what);

struct Allocation {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  std::uint8_t* mapped = nullptr;  // host-visible memory stays mapped
  std::int32_t block = -1;         // -1: a dedicated allocation
};

// Large blocks per memory type, sub-allocated first-fit; buffers and images
// never share a block, so buffer-image granularity needs no care.
class GpuAllocator {
 public:
  GpuAllocator(VkDevice device, VkPhysicalDevice physical);
  ~GpuAllocator();
  GpuAllocator(const GpuAllocator&) = delete;
  GpuAllocator& operator=(const GpuAllocator&) = delete;

  Result<Allocation> allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags required,
                              bool for_image);
  // Some memory type has all of `flags`.
  bool offers(VkMemoryPropertyFlags flags) const;
  void free(const Allocation& a);
  std::size_t block_count() const;
  // Bytes of the allocations not yet freed.
  VkDeviceSize bytes_in_use() const { return in_use_; }

 private:
  struct Block {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::uint32_t type = 0;
    bool for_image = false;
    std::uint8_t* mapped = nullptr;
    std::unique_ptr<RangeAllocator> ranges;
  };
  Result<std::uint32_t> find_type(std::uint32_t bits, VkMemoryPropertyFlags required) const;
  Result<Allocation> allocate_uncounted(const VkMemoryRequirements& req, VkMemoryPropertyFlags required,
                                       bool for_image);
  Result<Allocation> allocate_dedicated(VkDeviceSize size, std::uint32_t type);

  VkDevice device_;
  VkPhysicalDeviceMemoryProperties props_{};
  std::vector<Block> blocks_;
  VkDeviceSize in_use_ = 0;
};

struct GpuContextOptions {
  bool validation = false;
  // Instance extensions a window surface needs (from SDL); empty when headless.
  std::vector<const char*> instance_extensions;
  // Called with the instance to make the surface the device must present to.
  std::function<Result<VkSurfaceKHR>(VkInstance)> make_surface;
};

// Instance, chosen device, one graphics queue and the allocator.
struct GpuContext {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkCommandPool upload_pool = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  AdapterInfo adapter;
  std::unique_ptr<GpuAllocator> allocator;
  PFN_vkCmdBeginRenderingKHR cmd_begin_rendering = nullptr;
  PFN_vkCmdEndRenderingKHR cmd_end_rendering = nullptr;
  std::atomic<std::uint64_t> validation_errors{0};
  // The device reads host memory as its own (an integrated GPU or a CPU
  // renderer, with memory both device-local and host-visible): buffers filled
  // once are written in place, without a staging copy and a wait for the queue,
  // which would wait for the frame in flight.
  bool unified_memory = false;

  GpuContext() = default;
  GpuContext(const GpuContext&) = delete;
  GpuContext& operator=(const GpuContext&) = delete;
  ~GpuContext();

  // Records `fn` into a one-off command buffer, submits it and waits.
  Status submit_now(const std::function<void(VkCommandBuffer)>& fn);
};

Result<std::unique_ptr<GpuContext>> create_gpu_context(GpuContextOptions options);

struct GpuBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  Allocation memory;
  VkDeviceSize size = 0;
  std::uint8_t* mapped() const { return memory.mapped; }
};

// Host-visible buffers are mapped and coherent; the rest are device-local.
Result<GpuBuffer> create_buffer(GpuContext& ctx, VkDeviceSize size, VkBufferUsageFlags usage, bool host_visible);
void destroy_buffer(GpuContext& ctx, GpuBuffer& b);
// A device-local buffer holding `data`: written in place with unified memory,
// else filled through a staging copy (submitted and waited for).
Result<GpuBuffer> create_buffer_with_data(GpuContext& ctx, const void* data, VkDeviceSize size,
                                          VkBufferUsageFlags usage);

// How an image is used; its layout, stages and access follow from it (see
// barriers.hpp). None: contents undefined (just made, or given up). General:
// sampled and rendered in place (a mip chain); GeneralRead: only sampled, in
// that same layout.
enum class ImageUse : std::uint8_t {
  None,
  Sampled,
  ColorTarget,
  DepthTarget,
  General,
  GeneralRead,
  CopySource,
  CopyDest,
  Present,
};

struct GpuImage {
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;  // all mips and layers
  std::vector<VkImageView> mip_views;  // one per mip, for render targets
  Allocation memory;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkExtent3D extent{};
  std::uint32_t mips = 1;
  std::uint32_t layers = 1;
  ImageUse use = ImageUse::None;  // the last use recorded; barriers start from it
};

struct ImageCreateInfo {
  VkFormat format = VK_FORMAT_R8G8B8A8_SRGB;
  VkExtent3D extent{1, 1, 1};
  std::uint32_t mips = 1;
  std::uint32_t layers = 1;
  VkImageType type = VK_IMAGE_TYPE_2D;
  VkImageViewType view_type = VK_IMAGE_VIEW_TYPE_2D;
  VkImageUsageFlags usage = 0;
  bool per_mip_views = false;
  bool per_layer_views = false;  // stored in mip_views, one per layer (mip 0)
};

Result<GpuImage> create_image(GpuContext& ctx, const ImageCreateInfo& info);
void destroy_image(GpuContext& ctx, GpuImage& image);
// The depth aspect for the depth format, colour for every other.
VkImageAspectFlags aspect_of(VkFormat format);

}  // namespace quarn::engine::render
