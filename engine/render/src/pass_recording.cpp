/*
 * Records the rendering steps that passes share and makes the descriptor sets and pipelines they
 * use. A full-screen draw is one triangle between begin_rendering and end_rendering; filter puts
 * image barriers ahead of it and then flips frame.hdr_current, so the next step reads what this
 * one wrote. Sets for such draws are prepared in order by sample_set_layout, allocate_sets and
 * write_sample_set, which must agree on binding numbers. OverlayPipeline holds one pipeline, and
 * ensure has to succeed before get returns a usable handle.
 */
#include "pass_recording.hpp"

#include <array>
#include <cassert>
#include <utility>

namespace quarn::engine::render {

void begin_rendering(FrameContext& frame, VkExtent2D extent, const Attachment* color, const Attachment* depth,
                     bool flip_y) {
  begin_rendering(frame, VkRect2D{{0, 0}, extent}, color, depth, flip_y);
}

void begin_rendering(FrameContext& frame, VkRect2D area, const Attachment* color, const Attachment* depth,
                     bool flip_y) {
  const VkExtent2D extent = area.extent;
  VkRenderingAttachmentInfoKHR c{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
  VkRenderingAttachmentInfoKHR d{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
  // No barrier is recorded here: the images must already be in the layouts named below, as filter
  // arranges before it draws.
  if (color) {
    c.imageView = color->view;
    c.imageLayout = layout_of(color->use);
    c.loadOp = color->load;
    c.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    c.clearValue = color->clear;
  }
  if (depth) {
    d.imageView = depth->view;
    // The depth layout is fixed, so the `use` of a depth attachment has no effect.
    d.imageLayout = layout_of(ImageUse::DepthTarget);
    d.loadOp = depth->load;
    d.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    d.clearValue = depth->clear;
  }
  VkRenderingInfoKHR ri{VK_STRUCTURE_TYPE_RENDERING_INFO_KHR};
  // Load operations, clears included, act within this area only.
  ri.renderArea = area;
  ri.layerCount = 1;
  ri.colorAttachmentCount = color ? 1 : 0;
  ri.pColorAttachments = color ? &c : nullptr;
  ri.pDepthAttachment = depth ? &d : nullptr;
  frame.gpu.cmd_begin_rendering(frame.cmd, &ri);

  VkViewport vp{float(area.offset.x), float(area.offset.y), float(extent.width), float(extent.height), 0.0f, 1.0f};
  // A negative height turns the viewport over. With 720 rows, y becomes 720 and the height -720,
  // so NDC y = +1 lands on row 0.
  if (flip_y) {
    vp.y += float(extent.height);
    vp.height = -float(extent.height);
  }
  VkRect2D sc = area;
  vkCmdSetViewport(frame.cmd, 0, 1, &vp);
  vkCmdSetScissor(frame.cmd, 0, 1, &sc);
}

void end_rendering(FrameContext& frame) { frame.gpu.cmd_end_rendering(frame.cmd); }

void draw_fullscreen(FrameContext& frame, const Attachment& target, VkExtent2D extent,
                     const FullscreenPipeline& pipeline, std::span<const VkDescriptorSet> sets,
                     const gpu::PostPush* push) {
  draw_fullscreen(frame, target, VkRect2D{{0, 0}, extent}, pipeline, sets, push);
}

void draw_fullscreen(FrameContext& frame, const Attachment& target, VkRect2D area, const FullscreenPipeline& pipeline,
                     std::span<const VkDescriptorSet> sets, const gpu::PostPush* push) {
  begin_rendering(frame, area, &target, nullptr, false);
  vkCmdBindPipeline(frame.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
  vkCmdBindDescriptorSets(frame.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout, 0,
                          static_cast<std::uint32_t>(sets.size()), sets.data(), 0, nullptr);
  if (push) vkCmdPushConstants(frame.cmd, pipeline.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(*push), push);
  // Three vertices with no vertex buffer: the vertex shader has to derive the positions from the
  // vertex index.
  vkCmdDraw(frame.cmd, 3, 1, 0, 0);
  end_rendering(frame);
}

// Callers pick `sets` by frame.hdr_current before the call, since it has changed on return.
void filter(FrameContext& frame, const FullscreenPipeline& pipeline, std::span<const VkDescriptorSet> sets,
            const gpu::PostPush* push, std::initializer_list<ImageAccess> also) {
  GpuImage& source = frame.targets.hdr[frame.hdr_current];
  GpuImage& target = frame.targets.hdr[1 - frame.hdr_current];
  ImageBarriers barriers(frame.cmd);
  // A set filter_ready lets one step skip the barriers of the HDR pair. The exchange clears it, so
  // later steps record their own.
  if (!std::exchange(frame.filter_ready, false)) {
    barriers.add(source, ImageUse::Sampled);
    // The old contents can be dropped because the triangle covers the whole target, which is also
    // why the draw loads with DONT_CARE.
    barriers.add(target, ImageUse::ColorTarget, Contents::Discard);
  }
  for (const ImageAccess& a : also) barriers.add(*a.image, a.use, a.contents);
  // Has to precede the draw, so that the barriers stay outside the rendering it begins.
  barriers.record();
  draw_fullscreen(frame, {target.view, VK_ATTACHMENT_LOAD_OP_DONT_CARE}, frame.extent, pipeline, sets, push);
  frame.hdr_current = 1 - frame.hdr_current;
}

// The set must not be in use by pending GPU work while it is updated.
void write_sample_set(VkDevice device, VkDescriptorSet set, VkSampler sampler,
                      std::initializer_list<SampledView> images) {
  assert(images.size() > 0 && images.size() <= 3 && "a full-screen set samples one to three images");
  std::array<VkDescriptorImageInfo, 4> infos{};
  std::array<VkWriteDescriptorSet, 4> writes{};
  std::uint32_t n = 0;
  auto write = [&](std::uint32_t binding, VkDescriptorType type, VkDescriptorImageInfo info) {
    infos[n] = info;
    writes[n] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[n].dstSet = set;
    writes[n].dstBinding = binding;
    writes[n].descriptorCount = 1;
    writes[n].descriptorType = type;
    // Points into a fixed array whose elements stay put until the update below; a growing vector
    // could move them.
    writes[n].pImageInfo = &infos[n];
    ++n;
  };
  std::uint32_t binding = 0;
  for (const SampledView& image : images) {
    write(binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, {VK_NULL_HANDLE, image.view, layout_of(image.use)});
    // Three images go to bindings 0, 2 and 3, which with the sampler fills all four entries.
    binding += binding == 0 ? 2 : 1;  // binding 1 is the sampler
  }
  write(1, VK_DESCRIPTOR_TYPE_SAMPLER, {sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
  vkUpdateDescriptorSets(device, n, writes.data(), 0, nullptr);
}

Result<VkDescriptorSetLayout> sample_set_layout(RenderDevice& device, std::uint32_t images) {
  assert(images > 0 && images <= 3 && "a full-screen set samples one to three images");
  SetSignature signature{{0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE}, {1, VK_DESCRIPTOR_TYPE_SAMPLER}};
  // Binding numbers here mirror write_sample_set: one image skips the loop, three add bindings 2
  // and 3.
  for (std::uint32_t b = 2; b <= images; ++b) signature.push_back({b, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE});
  return device.set_layout(signature);
}

Status allocate_sets(RenderDevice& device, VkDescriptorSetLayout layout, std::span<VkDescriptorSet> sets) {
  for (VkDescriptorSet& set : sets) {
    auto allocated = device.allocate_set(layout);
    // A failure returns at once and leaves the sets already allocated in the span.
    if (!allocated) return std::move(allocated).error();
    set = *allocated;
  }
  return core::ok();
}

// Destroys at once instead of burying, so the GPU must have finished with the pipeline. A null
// handle is ignored.
OverlayPipeline::~OverlayPipeline() { vkDestroyPipeline(device_.device(), pipeline_, nullptr); }

Status OverlayPipeline::ensure(VkPipelineLayout layout, VkFormat format) {
  // Only the format is compared, so callers should keep passing the same layout.
  if (pipeline_ && format == format_) return core::ok();
  PipelineDesc d;
  d.vertex = device_.shaders().find(shader_, ShaderStage::Vertex);
  d.fragment = device_.shaders().find(shader_, ShaderStage::Fragment);
  d.layout = layout;
  d.input = VertexInput::None;
  d.cull = VK_CULL_MODE_NONE;
  d.blend = Blend::Alpha;
  d.depth_test = false;
  d.depth_write = false;
  d.color_format = format;
  d.constants = constants_;
  auto pipeline = create_pipeline(device_.device(), d);
  // The members are still untouched here, so a failed rebuild keeps the old pipeline and its
  // format.
  if (!pipeline) return std::move(pipeline).error();
  // Recorded frames may still use the old pipeline. The callback holds copies of the handles, so
  // it doesn't depend on this object staying alive.
  if (pipeline_) device_.bury([device = device_.device(), old = pipeline_] { vkDestroyPipeline(device, old, nullptr); });
  pipeline_ = *pipeline;
  format_ = format;
  return core::ok();
}

}  // namespace quarn::engine::render
