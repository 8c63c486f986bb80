/*
 * Makes, resizes and frees the images a view draws into, and writes the descriptor sets that name
 * them. create_targets serves the main view, while create_frame_images and the bloom functions
 * also serve further views. The bloom chain and the shadow maps get their full size when a frame
 * needs them; the fit functions compare what exists with what is wanted and wait for the device
 * before replacing it. Whatever names a replaced image has to be brought up to date afterwards:
 * the frame graph, the post-process sets or the view sets.
 */
#include <algorithm>

#include "pass_recording.hpp"
#include "renderer_impl.hpp"

namespace quarn::engine::render {

namespace {

// The bloom chain is made for the default largest mip of a camera's bloom
// (BloomSettings::max_mip_dimension); a smaller one draws fewer of its levels.
constexpr std::uint32_t kBloomMaxDimension = 512;

// Square depth layers with one view each (shadow maps).
Result<GpuImage> create_depth_array(GpuContext& ctx, std::uint32_t size, std::uint32_t layers) {
  ImageCreateInfo ci;
  ci.format = kDepthFormat;
  ci.extent = {size, size, 1};
  ci.layers = layers;
  ci.view_type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  ci.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  // Each layer gets a view of its own to be drawn through, while the array view lets a shader
  // sample them all from one binding.
  ci.per_layer_views = true;
  return create_image(ctx, ci);
}

}  // namespace

// Fills t from a table of wanted images and ends with the bloom chain. Each image is stored in t
// as soon as it is made, so after a failure destroy_frame_images can still reach the earlier ones.
// It overwrites the handles in t without freeing them: old images must be destroyed first.
Status Renderer::Impl::create_frame_images(FrameTargets& t, std::uint32_t width, std::uint32_t height,
                                           VkFormat output_format, bool offscreen) {
  if (width == 0 || height == 0) return Error("cannot render to an empty target");
  t.extent = {width, height};
  t.output_format = output_format;
  ImageCreateInfo full;
  full.extent = {width, height, 1};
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
       "creating the depth target"}};
  // The main view asks for this image when there is no swapchain to draw into; further views pass
  // false because they draw into an output that already exists.
  if (offscreen) {
    wants.push_back({&t.offscreen, kOffscreenFormat,
                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, &full,
                     "creating the offscreen target"});
  }
  for (const Want& w : wants) {
    ImageCreateInfo ci = *w.shape;
    ci.format = w.format;
    ci.usage = w.usage;
    auto r = create_image(gpu(), ci);
    if (!r) return std::move(r).error().context(w.what);
    *w.out = *r;
  }
  return make_bloom_chain(t, t.bloom_chain);
}

// Reads t.extent, so that must be set first. With on false the size and mip count stay at the
// ImageCreateInfo defaults, but an image is still made, so t.bloom has a view for the passes' sets
// to name.
Status Renderer::Impl::make_bloom_chain(FrameTargets& t, bool on) {
  ImageCreateInfo ci;
  ci.format = kHdrFormat;
  ci.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  if (on) {
    const VkExtent2D first = bloom_chain_extent(t.extent.width, t.extent.height, kBloomMaxDimension);
    ci.extent = {first.width, first.height, 1};
    ci.mips = bloom_mip_count(t.extent.width, t.extent.height, kBloomMaxDimension);
  }
  ci.per_mip_views = true;
  auto chain = create_image(gpu(), ci);
  if (!chain) return std::move(chain).error().context("creating the bloom chain");
  t.bloom = *chain;
  t.bloom_chain = on;
  return core::ok();
}

Status Renderer::Impl::fit_bloom_chain(FrameTargets& t, FrameGraph& frame_graph, bool on) {
  if (t.bloom_chain == on) return core::ok();
  // The passes' sets that name it may be in use by the frame in flight.
  vkDeviceWaitIdle(device->device());
  destroy_image(gpu(), t.bloom);
  if (auto s = make_bloom_chain(t, on); !s) return s;
  // The passes still refer to the destroyed image until the graph is resized.
  return frame_graph.resize(t);
}

// No frame in flight may still use these images; this function does not wait itself. Resetting t
// also clears its extent and handles.
void Renderer::Impl::destroy_frame_images(FrameTargets& t) {
  for (GpuImage* img : {&t.hdr[0], &t.hdr[1], &t.depth, &t.bloom, &t.offscreen}) destroy_image(gpu(), *img);
  t = FrameTargets{.bloom_chain = t.bloom_chain};  // the images made again come with the chain as it was
}

Status Renderer::Impl::create_targets(std::uint32_t width, std::uint32_t height) {
  if (auto s = create_frame_images(targets, width, height, output_format(), !uses_swapchain()); !s) return s;
  if (options.capture_hdr) {
    for (GpuBuffer& b : hdr_readback) {
      // Eight bytes a pixel, so 1920x1080 takes 16,588,800 bytes. Widening the width first keeps
      // the whole product in 64 bits.
      auto buffer = create_buffer(gpu(), VkDeviceSize(width) * height * 8, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
      if (!buffer) return std::move(buffer).error();
      b = *buffer;
    }
  }
  // The new readback buffers hold no frame yet.
  hdr_captured = false;
  for (auto& p : post_passes) {
    if (p.live) write_post_sources(p);
  }
  return graph.resize(targets);
}

void Renderer::Impl::destroy_targets() {
  destroy_frame_images(targets);
  for (GpuBuffer& b : hdr_readback) destroy_buffer(gpu(), b);
}

void Renderer::Impl::write_post_sources(PostPassSlot& pass) {
  // Without targets there is nothing to name; create_targets calls this again for each live pass
  // once the images exist.
  if (!targets.hdr[0].view) return;
  for (std::uint32_t f = 0; f < kFramesInFlight; ++f) {
    for (std::uint32_t src = 0; src < 2; ++src) {
      write_sample_set(device->device(), pass.sets[f][src], device->linear_clamp(), {{targets.hdr[src].view}});
    }
  }
}

// An unused kind of shadow shrinks to 1x1 layers instead of going away, because the view sets name
// both images in every case. With cascades used and points not, the sizes become
// options.shadow_map_size and 1. Each kind is remade only if its width differs.
Status Renderer::Impl::fit_shadow_maps(ShadowMapsUsed used) {
  const std::uint32_t cascades = used.cascades ? options.shadow_map_size : 1;
  const std::uint32_t points = used.points ? kPointShadowSize : 1;
  if (shadows.cascades.extent.width == cascades && shadows.points.extent.width == points) return core::ok();
  // The view sets name them, and frames in flight may use those.
  vkDeviceWaitIdle(device->device());
  if (shadows.cascades.extent.width != cascades) {
    destroy_image(gpu(), shadows.cascades);
    auto made = create_depth_array(gpu(), cascades, kMaxCascades);
    if (!made) return std::move(made).error().context("creating the shadow map");
    shadows.cascades = *made;
  }
  if (shadows.points.extent.width != points) {
    destroy_image(gpu(), shadows.points);
    auto made = create_depth_array(gpu(), points, kMaxPointShadows * 6);
    if (!made) return std::move(made).error().context("creating the point-light shadow map");
    shadows.points = *made;
  }
  // One call covers both images, and it has to come after both are settled, since every view set
  // names the pair.
  write_view_sets();
  return core::ok();
}

// Set 0 of every mesh pipeline: the frame's uniforms and the shadow maps.
void Renderer::Impl::write_view_sets() {
  for (auto& f : frames) write_view_set(f.view_set, f.view_ubo, f.lights_ubo);
  for (auto& v : extra_views) {
    for (auto& s : v->slots) write_view_set(s.view_set, s.view_ubo, s.lights_ubo);
  }
}

// Bindings 0 and 1 are the buffers, 2 and 3 the maps, so i = 3 takes maps[1], the point shadows.
// The buffers are bound as storage buffers despite their type names, matching the usage they are
// created with in extra_view. The set must not be in use by a frame in flight.
void Renderer::Impl::write_view_set(VkDescriptorSet set, const GpuBuffer& view_ubo, const GpuBuffer& lights_ubo) {
  const std::array<VkDescriptorBufferInfo, 2> buffers{{{view_ubo.buffer, 0, sizeof(gpu::ViewUniform)},
                                                       {lights_ubo.buffer, 0, sizeof(gpu::LightsUniform)}}};
  const VkImageLayout sampled = layout_of(ImageUse::Sampled);
  const std::array<VkDescriptorImageInfo, 2> maps{{{shadow_sampler, shadows.cascades.view, sampled},
                                                   {shadow_sampler, shadows.points.view, sampled}}};
  std::array<VkWriteDescriptorSet, 4> writes{};
  for (std::uint32_t i = 0; i < 4; ++i) {
    VkWriteDescriptorSet& w = writes[i];
    w = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.dstBinding = i;
    w.descriptorCount = 1;
    if (i < 2) {
      w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      w.pBufferInfo = &buffers[i];
    } else {
      w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      w.pImageInfo = &maps[i - 2];
    }
  }
  vkUpdateDescriptorSets(device->device(), static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
}

}  // namespace quarn::engine::render
