/*
 * Creates compute pipelines and set layouts, and hands out descriptor sets from one pool per frame
 * slot. Within a slot begin comes first: it empties or enlarges the pool, and allocate then takes
 * sets that last until the slot's next begin. create_set_layout and write_storage_set both number
 * bindings by position, so the types and the buffers must be listed in the same order.
 */
#include "passes/compute_support.hpp"

#include <vector>

namespace quarn::engine::render {

Result<VkPipeline> create_compute_pipeline(RenderDevice& device, std::string_view shader, VkPipelineLayout layout) {
  const auto words = device.shaders().find(shader, ShaderStage::Compute);
  if (words.empty()) return Error::format("unknown compute shader \"{}\"", shader);
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan wants the size in bytes, while the shader is held as 32-bit words.
  mi.codeSize = words.size() * sizeof(std::uint32_t);
  mi.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (auto s = vk_check(vkCreateShaderModule(device.device(), &mi, nullptr, &module), "vkCreateShaderModule"); !s) {
    return std::move(s).error();
  }
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, module,
              "main", nullptr};
  ci.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkResult r = vkCreateComputePipelines(device.device(), VK_NULL_HANDLE, 1, &ci, nullptr, &pipeline);
  // Destroyed before the result is checked, so success and failure both release it; a finished
  // pipeline no longer needs its module.
  vkDestroyShaderModule(device.device(), module, nullptr);
  if (auto s = vk_check(r, "vkCreateComputePipelines"); !s) return std::move(s).error();
  // The pipeline now belongs to the caller.
  return pipeline;
}

Result<VkDescriptorSetLayout> create_set_layout(VkDevice device, std::span<const VkDescriptorType> types,
                                                VkShaderStageFlags stages) {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (std::uint32_t b = 0; b < types.size(); ++b) bindings.push_back({b, types[b], 1, stages, nullptr});
  VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  ci.bindingCount = static_cast<std::uint32_t>(bindings.size());
  ci.pBindings = bindings.data();
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (auto s = vk_check(vkCreateDescriptorSetLayout(device, &ci, nullptr, &layout), "vkCreateDescriptorSetLayout"); !s) {
    return std::move(s).error();
  }
  return layout;
}

FrameDescriptorPools::FrameDescriptorPools(VkDevice device, std::span<const VkDescriptorPoolSize> per_set)
    : device_(device), per_set_(per_set.begin(), per_set.end()) {}

// The GPU must be done with the sets, which go with their pools. Slots that never began hold no
// pool.
FrameDescriptorPools::~FrameDescriptorPools() {
  for (VkDescriptorPool p : pools_) {
    if (p) vkDestroyDescriptorPool(device_, p, nullptr);
  }
}

// Call once the GPU has finished with the slot's previous sets, because both paths below
// invalidate them all.
Status FrameDescriptorPools::begin(std::uint32_t slot, std::uint32_t sets) {
  if (pools_[slot] && capacity_[slot] >= sets) {
    return vk_check(vkResetDescriptorPool(device_, pools_[slot], 0), "vkResetDescriptorPool");
  }
  if (pools_[slot]) vkDestroyDescriptorPool(device_, pools_[slot], nullptr);
  // Cleared so that a failed creation can't leave the destroyed handle behind.
  pools_[slot] = VK_NULL_HANDLE;
  // Capacity doubles from at least 32, so a request for 100 sets gives 128 and slowly rising
  // demand seldom rebuilds the pool.
  std::uint32_t cap = std::max<std::uint32_t>(capacity_[slot], 32);
  while (cap < sets) cap *= 2;
  std::vector<VkDescriptorPoolSize> sizes = per_set_;
  // per_set_ counts the descriptors of one set; the pool needs that many for each set it can hold.
  for (auto& s : sizes) s.descriptorCount *= cap;
  VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  ci.maxSets = cap;
  ci.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  ci.pPoolSizes = sizes.data();
  if (auto s = vk_check(vkCreateDescriptorPool(device_, &ci, nullptr, &pools_[slot]), "vkCreateDescriptorPool"); !s) {
    // With no capacity recorded, the next begin starts again from the minimum.
    capacity_[slot] = 0;
    return s;
  }
  capacity_[slot] = cap;
  return core::ok();
}

// Stay within the number of sets given to begin for this slot; sets are not freed one by one.
Result<VkDescriptorSet> FrameDescriptorPools::allocate(std::uint32_t slot, VkDescriptorSetLayout layout) {
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = pools_[slot];
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (auto s = vk_check(vkAllocateDescriptorSets(device_, &ai, &set), "vkAllocateDescriptorSets"); !s) {
    return std::move(s).error();
  }
  return set;
}

void write_storage_set(VkDevice device, VkDescriptorSet set, std::span<const VkDescriptorBufferInfo> buffers) {
  std::vector<VkWriteDescriptorSet> writes;
  for (std::uint32_t b = 0; b < buffers.size(); ++b) {
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.dstBinding = b;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    // Points into the caller's span, which only has to last until the update below returns.
    w.pBufferInfo = &buffers[b];
    writes.push_back(w);
  }
  vkUpdateDescriptorSets(device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
}

}  // namespace quarn::engine::render
