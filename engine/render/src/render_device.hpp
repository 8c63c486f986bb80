#pragma once
// The device and what the renderer's parts share on it: descriptor set
// layouts, pipeline layouts and samplers cached by their description,
// descriptor sets from growing pools, the full-screen pipelines of the
// post-processing passes, and deferred destruction of objects that frames in
// flight may still use. Render thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

#include "gpu.hpp"
#include "pipelines.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/shader_library.hpp"

namespace quarn::engine::render {

inline constexpr std::uint32_t kFramesInFlight = 2;
inline constexpr VkFormat kHdrFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
inline constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;

// Binding numbers and descriptor types of a descriptor set layout.
using SetSignature = std::vector<std::pair<std::uint32_t, VkDescriptorType>>;

struct FullscreenPipeline {
  VkPipelineLayout layout = VK_NULL_HANDLE;  // the device's (cached)
  VkPipeline pipeline = VK_NULL_HANDLE;      // the caller's to destroy
};

class RenderDevice {
 public:
  RenderDevice(std::unique_ptr<GpuContext> ctx, ShaderLibrary shaders);
  ~RenderDevice();
  RenderDevice(const RenderDevice&) = delete;
  RenderDevice& operator=(const RenderDevice&) = delete;

  Status init();

  GpuContext& gpu() const { return *ctx_; }
  VkDevice device() const { return ctx_->device; }
  const ShaderLibrary& shaders() const { return shaders_; }
  // Set 0 of every mesh pipeline: view and lights uniforms, the two shadow maps.
  VkDescriptorSetLayout view_layout() const { return view_layout_; }
  VkSampler linear_clamp() const { return linear_clamp_; }
  VkSampler nearest_clamp() const { return nearest_clamp_; }

  Result<VkDescriptorSetLayout> set_layout(const SetSignature& signature);
  Result<VkPipelineLayout> pipeline_layout(std::span<const VkDescriptorSetLayout> sets, std::uint32_t push_bytes,
                                           VkShaderStageFlags push_stages);
  VkSampler sampler(const SamplerDescriptor& d);

  Result<VkDescriptorSet> allocate_set(VkDescriptorSetLayout layout);
  void free_set(VkDescriptorSet set);

  // The full-screen triangle with `fragment` (a logical shader key) writing one
  // colour target of `format`, with `sets` from set 0 and gpu::PostPush push
  // constants for the fragment stage; `constants` fix the shader's constants.
  Result<FullscreenPipeline> fullscreen_pipeline(std::string_view fragment, std::span<const VkDescriptorSetLayout> sets,
                                                 VkFormat format, Blend blend = Blend::None,
                                                 std::vector<ShaderConstant> constants = {});

  // Grows a host-visible buffer to hold at least `bytes`; the old one is buried.
  Status reserve(GpuBuffer& buffer, VkDeviceSize bytes, VkBufferUsageFlags usage);

  // Runs `destroy` once the frames in flight now have finished.
  void bury(std::function<void()> destroy);
  // Destroys `image` once the frames in flight now have finished, and empties
  // it (nothing when it is empty already).
  void bury_image(GpuImage& image);
  void frame_submitted() { ++submitted_; }
  std::uint64_t frames_submitted() const { return submitted_; }
  // Destroys what no frame in flight can use any more (at the start of a frame,
  // once its slot's last frame has finished).
  void collect_garbage();
  // Waits for the device, then destroys everything buried.
  void drain();

 private:
  std::unique_ptr<GpuContext> ctx_;
  ShaderLibrary shaders_;
  VkDescriptorSetLayout view_layout_ = VK_NULL_HANDLE;
  VkSampler linear_clamp_ = VK_NULL_HANDLE;
  VkSampler nearest_clamp_ = VK_NULL_HANDLE;
  std::map<SetSignature, VkDescriptorSetLayout> set_layouts_;
  std::map<std::tuple<std::vector<VkDescriptorSetLayout>, std::uint32_t, VkShaderStageFlags>, VkPipelineLayout>
      pipeline_layouts_;
  std::map<std::tuple<int, int, int, int, int, int, float, float>, VkSampler> samplers_;
  std::vector<VkDescriptorPool> pools_;
  std::unordered_map<VkDescriptorSet, VkDescriptorPool> set_pool_;
  std::uint64_t submitted_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> graveyard_;
};

}  // namespace quarn::engine::render
