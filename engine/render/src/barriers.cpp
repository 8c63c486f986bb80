/*
 * Turns a pair of image uses into a Vulkan barrier. A table gives each use its layout, stages and
 * accesses, barrier_between() joins two rows of it, and the batch object adds the image and
 * gathers the results until record() issues them in one command. The use stored in an image is the
 * starting point of its next barrier and changes as soon as that barrier is queued, so record()
 * has to run before any command that touches the image.
 */
#include "barriers.hpp"

#include <algorithm>

namespace quarn::engine::render {

namespace {

struct UseInfo {
  VkImageLayout layout;
  VkPipelineStageFlags stages;
  VkAccessFlags access;  // everything the use does to the image
  VkAccessFlags writes;  // the part of it that writes
};

UseInfo info(ImageUse use) {
  switch (use) {
    case ImageUse::None: return {VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, 0};
    // Only vertex and fragment shaders are waited for and blocked, so sampling in another stage
    // needs that stage added here.
    case ImageUse::Sampled:
      return {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT,
              0};
    case ImageUse::ColorTarget:
      return {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
              VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    case ImageUse::DepthTarget:
      return {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
              VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
              VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
              VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
    case ImageUse::General:
      return {VK_IMAGE_LAYOUT_GENERAL,
              VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
              VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    case ImageUse::GeneralRead:
      return {VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, 0};
    case ImageUse::CopySource:
      return {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, 0};
    case ImageUse::CopyDest:
      return {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_ACCESS_TRANSFER_WRITE_BIT};
    case ImageUse::Present:
      // Acquiring waits at colour output, so the way back to drawing starts there too.
      return {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0};
  }
  return {VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0};
}

}  // namespace

VkImageLayout layout_of(ImageUse use) { return info(use).layout; }

std::optional<UseBarrier> barrier_between(ImageUse from_use, ImageUse to_use, Contents contents) {
  const UseInfo from = info(from_use);
  const UseInfo to = info(to_use);
  // Only a repeated use without writes is skipped. ColorTarget to ColorTarget still gets a
  // barrier, so that the second pass sees the first one's output, and so does General to
  // GeneralRead although the layout stays.
  if (from_use == to_use && from.writes == 0 && to.writes == 0) return std::nullopt;
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  // What the last use wrote becomes visible to the next; a read before needs only the wait.
  b.srcAccessMask = from.writes;
  // ColorTarget to Sampled, for example, makes colour attachment writes visible to shader reads,
  // and vertex and fragment shaders wait for colour output.
  b.dstAccessMask = to.access;
  b.oldLayout = contents == Contents::Discard ? VK_IMAGE_LAYOUT_UNDEFINED : from.layout;
  b.newLayout = to.layout;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  return UseBarrier{b, from.stages, to.stages};
}

void ImageBarriers::add(GpuImage& image, ImageUse next, Contents contents) {
  auto use = barrier_between(image.use, next, contents);
  if (!use) return;
  // Barriers in one call are unordered: a second one for the same image waits for the first.
  const bool again = std::any_of(barriers_.begin(), barriers_.begin() + count_,
                                 [&](const VkImageMemoryBarrier& b) { return b.image == image.image; });
  // A full array is flushed the same way, so a batch may take more images than it has slots.
  if (again || count_ == barriers_.size()) record();
  VkImageMemoryBarrier& b = barriers_[count_++];
  b = use->barrier;
  b.image = image.image;
  // One remembered use stands for the whole image, so the barrier must cover every mip level and
  // layer.
  b.subresourceRange = {aspect_of(image.format), 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  // The stages are merged over the batch: each barrier in the call waits for, and blocks, the
  // union of them all.
  src_ |= use->src_stages;
  dst_ |= use->dst_stages;
  image.use = next;
}

void ImageBarriers::record() {
  // With nothing queued the stage masks are zero, so no command is issued.
  if (count_ == 0) return;
  vkCmdPipelineBarrier(cmd_, src_, dst_, 0, 0, nullptr, 0, nullptr, count_, barriers_.data());
  count_ = 0;
  src_ = dst_ = 0;
}

// Listing an image twice is allowed: its barriers land in separate calls, in list order. The image
// pointers must not be null.
void use_images(VkCommandBuffer cmd, std::initializer_list<ImageAccess> accesses) {
  ImageBarriers barriers(cmd);
  for (const ImageAccess& a : accesses) barriers.add(*a.image, a.use, a.contents);
  barriers.record();
}

}  // namespace quarn::engine::render
