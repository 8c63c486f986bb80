#include <algorithm>

#include "renderer_impl.hpp"

namespace quarn::engine::render {

namespace {

// Binding 0 the image, 1 the sampler, and 2 a second image when given.
void write_sample_set(VkDevice dev, VkDescriptorSet set, VkImageView view, VkImageLayout layout, VkSampler sampler,
                      VkImageView extra_view = VK_NULL_HANDLE, VkImageLayout extra_layout = VK_IMAGE_LAYOUT_GENERAL) {
  VkDescriptorImageInfo img{VK_NULL_HANDLE, view, layout};
  VkDescriptorImageInfo smp{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  VkDescriptorImageInfo extra{VK_NULL_HANDLE, extra_view, extra_layout};
  std::array<VkWriteDescriptorSet, 3> w{};
  for (auto& x : w) {
    x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    x.dstSet = set;
    x.descriptorCount = 1;
  }
  w[0].dstBinding = 0;
  w[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  w[0].pImageInfo = &img;
  w[1].dstBinding = 1;
  w[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
  w[1].pImageInfo = &smp;
  w[2].dstBinding = 2;
  w[2].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  w[2].pImageInfo = &extra;
  vkUpdateDescriptorSets(dev, extra_view ? 3 : 2, w.data(), 0, nullptr);
}

// Square depth layers with one view each, left ready to be sampled (shadow maps).
Result<GpuImage> create_depth_array(GpuContext& ctx, std::uint32_t size, std::uint32_t layers) {
  ImageCreateInfo ci;
  ci.format = kDepthFormat;
  ci.extent = {size, size, 1};
  ci.layers = layers;
  ci.view_type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  ci.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  ci.per_layer_views = true;
  auto r = create_image(ctx, ci);
  if (!r) return r;
  GpuImage img = *r;
  if (auto s = ctx.submit_now([&](VkCommandBuffer cmd) {
        transition(cmd, img.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                   VK_IMAGE_ASPECT_DEPTH_BIT);
      });
      !s) {
    destroy_image(ctx, img);
    return std::move(s).error();
  }
  return img;
}

}  // namespace

Status Renderer::Impl::create_targets(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return Error("cannot render to an empty target");
  VkDevice dev = ctx->device;
  Targets& t = targets;
  t.width = width;
  t.height = height;
  ImageCreateInfo full;
  full.extent = {width, height, 1};
  ImageCreateInfo bloom;
  bloom.extent = {std::max(1u, width / 2), std::max(1u, height / 2), 1};
  bloom.mips = bloom_mip_count(width, height, 512);
  bloom.per_mip_views = true;
  struct Want {
    GpuImage* out;
    VkFormat format;
    VkImageUsageFlags usage;
    const ImageCreateInfo* shape;
    const char* what;
  };
  constexpr VkImageUsageFlags kColorSampled = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  std::vector<Want> wants{
      {&t.hdr[0], kHdrFormat, kColorSampled | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, &full, "creating the HDR targets"},
      {&t.hdr[1], kHdrFormat, kColorSampled | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, &full, "creating the HDR targets"},
      {&t.depth, kDepthFormat, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, &full,
       "creating the depth target"},
      {&t.ao, kAoFormat, kColorSampled, &full, "creating the occlusion target"},
      {&t.history, kHdrFormat, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, &full,
       "creating the anti-aliasing history"},
      {&t.bloom, kHdrFormat, kColorSampled, &bloom, "creating the bloom chain"}};
  if (!window) {
    wants.push_back({&t.output, kOffscreenFormat, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                     &full, "creating the offscreen target"});
  }
  for (const Want& w : wants) {
    ImageCreateInfo ci = *w.shape;
    ci.format = w.format;
    ci.usage = w.usage;
    auto r = create_image(*ctx, ci);
    if (!r) return std::move(r).error().context(w.what);
    *w.out = *r;
  }
  if (auto s = ctx->submit_now([&](VkCommandBuffer cmd) {
        transition(cmd, t.bloom.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
        for (auto& h : t.hdr) {
          transition(cmd, h.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        }
        transition(cmd, t.ao.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        transition(cmd, t.history.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        if (t.output.image) {
          transition(cmd, t.output.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        }
      });
      !s) {
    return s;
  }

  std::uint32_t mips = t.bloom.mips;
  std::array<VkDescriptorPoolSize, 2> sizes{{{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 24 + 2 * mips},
                                             {VK_DESCRIPTOR_TYPE_SAMPLER, 24 + 2 * mips}}};
  VkDescriptorPoolCreateInfo pci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pci.maxSets = 12 + 2 * mips;
  pci.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pci.pPoolSizes = sizes.data();
  if (auto s = vk_check(vkCreateDescriptorPool(dev, &pci, nullptr, &t.pool), "vkCreateDescriptorPool"); !s) return s;
  auto alloc = [&](VkDescriptorSetLayout layout) {
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = t.pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    vkAllocateDescriptorSets(dev, &ai, &set);
    return set;
  };
  for (std::uint32_t i = 0; i < 2; ++i) {
    t.sample_hdr[i] = alloc(sample_layout);
    write_sample_set(dev, t.sample_hdr[i], t.hdr[i].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, linear_clamp);
    t.tonemap[i] = alloc(tonemap_layout);
    write_sample_set(dev, t.tonemap[i], t.hdr[i].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, linear_clamp,
                     t.bloom.mip_views[0]);
  }
  t.depth_sample = alloc(sample_layout);
  write_sample_set(dev, t.depth_sample, t.depth.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, nearest_clamp);
  for (std::uint32_t i = 0; i < 2; ++i) {
    t.ao_apply[i] = alloc(tonemap_layout);
    write_sample_set(dev, t.ao_apply[i], t.hdr[i].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, linear_clamp,
                     t.ao.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  }
  for (std::uint32_t i = 0; i < 2; ++i) {
    t.taa[i] = alloc(taa_layout);
    write_sample_set(dev, t.taa[i], t.hdr[i].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, linear_clamp,
                     t.history.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    VkDescriptorImageInfo depth{VK_NULL_HANDLE, t.depth.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = t.taa[i];
    w.dstBinding = 3;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w.pImageInfo = &depth;
    vkUpdateDescriptorSets(dev, 1, &w, 0, nullptr);
  }
  taa_history_valid = false;
  t.bloom_down.assign(mips, VK_NULL_HANDLE);
  t.bloom_up.assign(mips, VK_NULL_HANDLE);
  for (std::uint32_t m = 1; m < mips; ++m) {
    t.bloom_down[m] = alloc(sample_layout);
    write_sample_set(dev, t.bloom_down[m], t.bloom.mip_views[m - 1], VK_IMAGE_LAYOUT_GENERAL, linear_clamp);
  }
  for (std::uint32_t m = 0; m + 1 < mips; ++m) {
    t.bloom_up[m] = alloc(sample_layout);
    write_sample_set(dev, t.bloom_up[m], t.bloom.mip_views[m + 1], VK_IMAGE_LAYOUT_GENERAL, linear_clamp);
  }
  for (auto& p : post_passes) {
    if (p.live) write_post_sources(p);
  }
  for (auto& f : frames) {
    destroy_buffer(*ctx, f.hdr_readback);
    if (options.capture_hdr) {
      auto b = create_buffer(*ctx, VkDeviceSize(width) * height * 8, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
      if (!b) return std::move(b).error();
      f.hdr_readback = *b;
    }
  }
  hdr_captured = false;
  return core::ok();
}

void Renderer::Impl::write_post_sources(PostPassSlot& pass) {
  if (!targets.hdr[0].view) return;
  for (std::uint32_t f = 0; f < kFramesInFlight; ++f) {
    for (std::uint32_t src = 0; src < 2; ++src) {
      write_sample_set(ctx->device, pass.sets[f][src], targets.hdr[src].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                       linear_clamp);
    }
  }
}

void Renderer::Impl::destroy_targets() {
  Targets& t = targets;
  for (auto& h : t.hdr) {
    if (h.image) destroy_image(*ctx, h);
  }
  for (GpuImage* img : {&t.depth, &t.bloom, &t.output, &t.ao, &t.history}) {
    if (img->image) destroy_image(*ctx, *img);
  }
  if (t.pool) vkDestroyDescriptorPool(ctx->device, t.pool, nullptr);
  t = Targets{};
}

Status Renderer::Impl::ensure_shadow_map(std::uint32_t size) {
  if (shadow_map.image && shadow_map_size == size) return core::ok();
  if (shadow_map.image) {
    vkDeviceWaitIdle(ctx->device);
    destroy_image(*ctx, shadow_map);
  }
  auto r = create_depth_array(*ctx, size, kMaxCascades);
  if (!r) return std::move(r).error().context("creating the shadow map");
  shadow_map = *r;
  shadow_map_size = size;
  write_view_sets();
  return core::ok();
}

Status Renderer::Impl::create_point_shadow_map() {
  auto r = create_depth_array(*ctx, kPointShadowSize, kMaxPointShadows * 6);
  if (!r) return std::move(r).error().context("creating the point-light shadow map");
  point_shadow_map = *r;
  write_view_sets();
  return core::ok();
}

// Set 0 of every mesh pipeline: the frame's uniforms and whichever shadow maps exist.
void Renderer::Impl::write_view_sets() {
  for (auto& f : frames) {
    std::array<VkDescriptorBufferInfo, 2> bufs{{{f.view_ubo.buffer, 0, sizeof(gpu::ViewUniform)},
                                                {f.lights_ubo.buffer, 0, sizeof(gpu::LightsUniform)}}};
    std::array<VkDescriptorImageInfo, 2> imgs{{{shadow_sampler, shadow_map.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                               {shadow_sampler, point_shadow_map.view,
                                                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}}};
    std::vector<VkWriteDescriptorSet> writes;
    for (std::uint32_t i = 0; i < 4; ++i) {
      VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = f.view_set;
      w.dstBinding = i;
      w.descriptorCount = 1;
      if (i < 2) {
        w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w.pBufferInfo = &bufs[i];
      } else {
        if (!imgs[i - 2].imageView) continue;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = &imgs[i - 2];
      }
      writes.push_back(w);
    }
    vkUpdateDescriptorSets(ctx->device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  }
}

Status Renderer::Impl::ensure_blit_pipeline(VkFormat format) {
  if (blit_pipeline && blit_format == format) return core::ok();
  if (blit_pipeline) vkDestroyPipeline(ctx->device, blit_pipeline, nullptr);
  PipelineDesc d;
  d.vertex = shaders.find(kFullscreenShader, ShaderStage::Vertex);
  d.fragment = shaders.find("shaders/blit.wgsl", ShaderStage::Fragment);
  d.layout = post_pipeline_layout;
  d.input = VertexInput::None;
  d.cull = VK_CULL_MODE_NONE;
  d.depth_test = d.depth_write = false;
  d.color_format = format;
  auto p = create_pipeline(ctx->device, d);
  if (!p) return std::move(p).error().context("creating the output pipeline");
  blit_pipeline = *p;
  blit_format = format;
  return core::ok();
}

}  // namespace quarn::engine::render
