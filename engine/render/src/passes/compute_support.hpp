#pragma once
// What the compute work of a frame shares: a compute pipeline from an embedded
// shader, storage-buffer set layouts, and descriptor pools that are reset each
// time their frame slot comes round.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <vulkan/vulkan.h>

#include "render_device.hpp"

namespace quarn::engine::render {

Result<VkPipeline> create_compute_pipeline(RenderDevice& device, std::string_view shader, VkPipelineLayout layout);

// A set layout of `types` at bindings 0, 1, ... for the given stages (the caller destroys it).
Result<VkDescriptorSetLayout> create_set_layout(VkDevice device, std::span<const VkDescriptorType> types,
                                                VkShaderStageFlags stages);

// Descriptor sets made for one frame: one pool per frame slot, emptied when
// the slot starts a frame again (its last frame has finished) and grown when
// a frame needs more sets than it holds.
class FrameDescriptorPools {
 public:
  FrameDescriptorPools(VkDevice device, std::span<const VkDescriptorPoolSize> per_set);
  ~FrameDescriptorPools();
  FrameDescriptorPools(const FrameDescriptorPools&) = delete;
  FrameDescriptorPools& operator=(const FrameDescriptorPools&) = delete;

  // Empties the slot's pool, making sure it holds `sets` sets.
  Status begin(std::uint32_t slot, std::uint32_t sets);
  Result<VkDescriptorSet> allocate(std::uint32_t slot, VkDescriptorSetLayout layout);

 private:
  VkDevice device_;
  std::vector<VkDescriptorPoolSize> per_set_;
  std::array<VkDescriptorPool, kFramesInFlight> pools_{};
  std::array<std::uint32_t, kFramesInFlight> capacity_{};
};

// Storage-buffer descriptor writes of one set, bindings 0, 1, ...
void write_storage_set(VkDevice device, VkDescriptorSet set, std::span<const VkDescriptorBufferInfo> buffers);

}  // namespace quarn::engine::render
