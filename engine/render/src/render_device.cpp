/*
 * Owns the GPU context and the objects shared by passes: cached layouts and samplers, descriptor
 * pools, and a graveyard for resources the GPU may still use. Lookups return an existing object
 * for an equal key and create one otherwise, so callers must not destroy what they get from them.
 * bury() stamps a destroy action with the submission counter; collect_garbage() runs it once
 * enough later frames are submitted, drain() at once after waiting for the device. Descriptor sets
 * and pipelines, by contrast, are made new for each call.
 */
#include "render_device.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "gpu_layouts.hpp"

namespace quarn::engine::render {

namespace {

VkFilter to_vk(FilterMode f) { return f == FilterMode::Nearest ? VK_FILTER_NEAREST : VK_FILTER_LINEAR; }

VkSamplerAddressMode to_vk(AddressMode m) {
  switch (m) {
    case AddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::ClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case AddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
  }
  return VK_SAMPLER_ADDRESS_MODE_REPEAT;
}

}  // namespace

RenderDevice::RenderDevice(std::unique_ptr<GpuContext> ctx, ShaderLibrary shaders)
    : ctx_(std::move(ctx)), shaders_(std::move(shaders)) {}

// The graveyard goes first, since its actions use the context. Destroying a pool also frees the
// sets left in it, so they need no separate pass.
RenderDevice::~RenderDevice() {
  if (!ctx_ || !ctx_->device) return;
  drain();
  VkDevice dev = ctx_->device;
  for (auto& [k, l] : pipeline_layouts_) vkDestroyPipelineLayout(dev, l, nullptr);
  for (auto& [k, l] : set_layouts_) vkDestroyDescriptorSetLayout(dev, l, nullptr);
  for (auto& [k, s] : samplers_) vkDestroySampler(dev, s, nullptr);
  for (VkDescriptorPool p : pools_) vkDestroyDescriptorPool(dev, p, nullptr);
}

Status RenderDevice::init() {
  auto view = set_layout({{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
                          {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
                          {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
                          {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}});
  if (!view) return std::move(view).error();
  view_layout_ = *view;
  linear_clamp_ = sampler(SamplerDescriptor::linear());
  nearest_clamp_ = sampler(SamplerDescriptor::nearest());
  return core::ok();
}

// The object must already be out of use for new commands; the stamp covers just the frames
// submitted so far.
void RenderDevice::bury(std::function<void()> destroy) { graveyard_.emplace_back(submitted_, std::move(destroy)); }

// The exchange empties the caller's image, so burying it twice does nothing the second time.
void RenderDevice::bury_image(GpuImage& image) {
  if (!image.image) return;
  bury([this, dead = std::exchange(image, GpuImage{})]() mutable { destroy_image(*ctx_, dead); });
}

void RenderDevice::collect_garbage() {
  // Entries still waiting move to the front. With two frames in flight, one buried at count 10
  // stays at 10 and 11 and is destroyed at 12. The stable partition keeps destruction in burial
  // order.
  auto dead = std::stable_partition(graveyard_.begin(), graveyard_.end(),
                                    [&](const auto& g) { return g.first + kFramesInFlight > submitted_; });
  for (auto i = dead; i != graveyard_.end(); ++i) i->second();
  graveyard_.erase(dead, graveyard_.end());
}

void RenderDevice::drain() {
  // With the device idle no submitted work can use the buried objects, so their stamps need no
  // check.
  vkDeviceWaitIdle(ctx_->device);
  for (auto& g : graveyard_) g.second();
  graveyard_.clear();
}

// Each binding holds one descriptor, visible to the vertex and fragment stages. A failed creation
// is not cached, so a later call tries again.
Result<VkDescriptorSetLayout> RenderDevice::set_layout(const SetSignature& signature) {
  if (auto it = set_layouts_.find(signature); it != set_layouts_.end()) return it->second;
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (auto [b, t] : signature) {
    bindings.push_back({b, t, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  }
  VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  ci.bindingCount = static_cast<std::uint32_t>(bindings.size());
  ci.pBindings = bindings.data();
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (auto s = vk_check(vkCreateDescriptorSetLayout(device(), &ci, nullptr, &layout), "vkCreateDescriptorSetLayout");
      !s) {
    return std::move(s).error();
  }
  set_layouts_.emplace(signature, layout);
  return layout;
}

Result<VkPipelineLayout> RenderDevice::pipeline_layout(std::span<const VkDescriptorSetLayout> sets,
                                                       std::uint32_t push_bytes, VkShaderStageFlags push_stages) {
  // Set layouts are compared by handle. That works because set_layout() gives the same handle for
  // the same signature.
  auto key = std::make_tuple(std::vector(sets.begin(), sets.end()), push_bytes, push_stages);
  if (auto it = pipeline_layouts_.find(key); it != pipeline_layouts_.end()) return it->second;
  auto layout = create_pipeline_layout(device(), sets, push_bytes, push_stages);
  if (!layout) return layout;
  pipeline_layouts_.emplace(std::move(key), *layout);
  return layout;
}

VkSampler RenderDevice::sampler(const SamplerDescriptor& d) {
  // The key must hold each descriptor field used below; one left out would make differing
  // descriptors share a sampler.
  auto key = std::make_tuple(int(d.mag_filter), int(d.min_filter), int(d.mipmap_filter), int(d.address_u),
                             int(d.address_v), int(d.address_w), d.lod_min_clamp, d.lod_max_clamp);
  if (auto it = samplers_.find(key); it != samplers_.end()) return it->second;
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = to_vk(d.mag_filter);
  si.minFilter = to_vk(d.min_filter);
  si.mipmapMode =
      d.mipmap_filter == FilterMode::Nearest ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
  si.addressModeU = to_vk(d.address_u);
  si.addressModeV = to_vk(d.address_v);
  si.addressModeW = to_vk(d.address_w);
  si.minLod = d.lod_min_clamp;
  si.maxLod = d.lod_max_clamp;
  VkSampler s = VK_NULL_HANDLE;
  vkCreateSampler(device(), &si, nullptr, &s);
  samplers_.emplace(key, s);
  return s;
}

// Tries the newest pool; when that is full or fragmented, or none exists yet, adds a pool and
// tries once more. Older pools are not searched for room.
Result<VkDescriptorSet> RenderDevice::allocate_set(VkDescriptorSetLayout layout) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!pools_.empty()) {
      VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
      ai.descriptorPool = pools_.back();
      ai.descriptorSetCount = 1;
      ai.pSetLayouts = &layout;
      VkDescriptorSet set = VK_NULL_HANDLE;
      VkResult r = vkAllocateDescriptorSets(device(), &ai, &set);
      if (r == VK_SUCCESS) {
        // vkFreeDescriptorSets needs the pool a set came from, so free_set() looks it up here.
        set_pool_[set] = pools_.back();
        return set;
      }
      // Any other failure would not be cured by a new pool, so it goes straight to the caller.
      if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL) {
        return std::move(vk_check(r, "vkAllocateDescriptorSets")).error();
      }
    }
    // Every type a set_layout() signature may hold: a driver may refuse a set
    // whose type its pool lacks (lavapipe does not, so tests would not tell).
    std::array<VkDescriptorPoolSize, 4> sizes{{{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2048},
                                               {VK_DESCRIPTOR_TYPE_SAMPLER, 1024},
                                               {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 256},
                                               {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2048}}};
    VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Without this flag, sets could not be freed one by one, as free_set() does.
    ci.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    ci.maxSets = 512;
    ci.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    ci.pPoolSizes = sizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (auto s = vk_check(vkCreateDescriptorPool(device(), &ci, nullptr, &pool), "vkCreateDescriptorPool"); !s) {
      return std::move(s).error();
    }
    pools_.push_back(pool);
  }
  return Error("descriptor set does not fit a fresh pool");
}

// Null or unknown sets are ignored, so cleanup after a partial setup can call this freely. The set
// is freed at once: commands still running must not use it.
void RenderDevice::free_set(VkDescriptorSet set) {
  auto it = set_pool_.find(set);
  if (it == set_pool_.end()) return;
  vkFreeDescriptorSets(device(), it->second, 1, &set);
  set_pool_.erase(it);
}

// Builds a pipeline without vertex buffers, culling or depth, whose fragment stage gets a PostPush
// block. The layout in the result belongs to the cache, while the pipeline is new on each call and
// is the caller's to destroy.
Result<FullscreenPipeline> RenderDevice::fullscreen_pipeline(std::string_view fragment,
                                                             std::span<const VkDescriptorSetLayout> sets,
                                                             VkFormat format, Blend blend,
                                                             std::vector<ShaderConstant> constants) {
  PipelineDesc d;
  d.vertex = shaders_.find(kFullscreenShader, ShaderStage::Vertex);
  d.fragment = shaders_.find(fragment, ShaderStage::Fragment);
  if (d.fragment.empty()) return Error::format("unknown fragment shader \"{}\"", fragment);
  auto layout = pipeline_layout(sets, sizeof(gpu::PostPush), VK_SHADER_STAGE_FRAGMENT_BIT);
  if (!layout) return std::move(layout).error();
  d.layout = *layout;
  d.input = VertexInput::None;
  d.cull = VK_CULL_MODE_NONE;
  d.depth_test = d.depth_write = false;
  d.blend = blend;
  d.color_format = format;
  // The description merely views the vector, which lives as a parameter until create_pipeline()
  // returns.
  d.constants = constants;
  auto pipeline = create_pipeline(device(), d);
  if (!pipeline) return std::move(pipeline).error();
  return FullscreenPipeline{*layout, *pipeline};
}

// Grows the buffer when it is too small; it never shrinks. Old contents are not copied, so callers
// write their data again afterwards. If creation fails, the old buffer is left in place.
Status RenderDevice::reserve(GpuBuffer& buffer, VkDeviceSize bytes, VkBufferUsageFlags usage) {
  if (buffer.buffer && buffer.size >= bytes) return core::ok();
  // Half as much again is added so that slow growth does not reallocate each frame: 10000 bytes
  // reserve 15000, while 1000 are raised to the 4096 minimum.
  VkDeviceSize size = std::max<VkDeviceSize>(bytes + bytes / 2, 4096);
  auto fresh = create_buffer(*ctx_, size, usage, true);
  if (!fresh) return std::move(fresh).error();
  if (buffer.buffer) {
    // Earlier frames may still read the old buffer, so its destruction waits in the graveyard; the
    // closure keeps a copy of the handle, as `buffer` is overwritten next.
    bury([this, old = buffer]() mutable { destroy_buffer(*ctx_, old); });
  }
  buffer = *fresh;
  return core::ok();
}

}  // namespace quarn::engine::render
