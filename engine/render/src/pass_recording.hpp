#pragma once
// Recording helpers the passes share: dynamic rendering with its viewport,
// full-screen triangles, steps of the HDR ping-pong chain, and the descriptor
// sets of full-screen passes.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

#include "frame_graph.hpp"

namespace quarn::engine::render {

struct Attachment {
  VkImageView view = VK_NULL_HANDLE;
  VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_LOAD;
  VkClearValue clear{};
  ImageUse use = ImageUse::ColorTarget;  // its layout while rendering (colour attachments)
};

// Starts dynamic rendering into one colour and/or one depth attachment, with
// the viewport and scissor over `extent` (Y flipped for scene views, so that
// NDC y points up as in the projection matrices).
void begin_rendering(FrameContext& frame, VkExtent2D extent, const Attachment* color, const Attachment* depth,
                     bool flip_y);
void begin_rendering(FrameContext& frame, VkRect2D area, const Attachment* color, const Attachment* depth,
                     bool flip_y);
void end_rendering(FrameContext& frame);

// The full-screen triangle into `target`, with `sets` from set 0 and `push`
// (when given) as the fragment stage's push constants.
void draw_fullscreen(FrameContext& frame, const Attachment& target, VkExtent2D extent,
                     const FullscreenPipeline& pipeline, std::span<const VkDescriptorSet> sets,
                     const gpu::PostPush* push);
// The same into the rectangle `area` of the target (the rest is left as it is).
void draw_fullscreen(FrameContext& frame, const Attachment& target, VkRect2D area, const FullscreenPipeline& pipeline,
                     std::span<const VkDescriptorSet> sets, const gpu::PostPush* push);

// One step of the post-processing chain: reads the current HDR image (through
// `sets`, chosen by frame.hdr_current), writes the other, which becomes current.
// `also` are further images the step reads, brought to their uses with it.
void filter(FrameContext& frame, const FullscreenPipeline& pipeline, std::span<const VkDescriptorSet> sets,
            const gpu::PostPush* push, std::initializer_list<ImageAccess> also = {});

// The descriptor set of a full-screen pass: binding 0 the first image,
// binding 1 the sampler, bindings 2, 3 ... the further images.
struct SampledView {
  VkImageView view = VK_NULL_HANDLE;
  ImageUse use = ImageUse::Sampled;  // the image's use (so its layout) while sampled
};
void write_sample_set(VkDevice device, VkDescriptorSet set, VkSampler sampler,
                      std::initializer_list<SampledView> images);
// The layout of such a set sampling `images` images (one to three).
Result<VkDescriptorSetLayout> sample_set_layout(RenderDevice& device, std::uint32_t images);
// Fills `sets` with fresh sets of `layout`.
Status allocate_sets(RenderDevice& device, VkDescriptorSetLayout layout, std::span<VkDescriptorSet> sets);

// The pipeline of a layer drawn over the output (the interface, the developer
// GUI): `shader`'s vertex and fragment stages, no vertex input, alpha blending,
// no depth, with the given shader constants. Made on first use and again when
// the output's format changes (the old one is buried).
class OverlayPipeline {
 public:
  OverlayPipeline(RenderDevice& device, std::string_view shader, std::vector<ShaderConstant> constants = {})
      : device_(device), shader_(shader), constants_(std::move(constants)) {}
  ~OverlayPipeline();
  OverlayPipeline(const OverlayPipeline&) = delete;
  OverlayPipeline& operator=(const OverlayPipeline&) = delete;

  Status ensure(VkPipelineLayout layout, VkFormat format);
  VkPipeline get() const { return pipeline_; }

 private:
  RenderDevice& device_;
  std::string_view shader_;
  std::vector<ShaderConstant> constants_;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkFormat format_ = VK_FORMAT_UNDEFINED;
};

}  // namespace quarn::engine::render
