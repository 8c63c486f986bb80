#pragma once
// Barriers follow from image uses: every GpuImage remembers its last use, and
// moving it to its next one records the one barrier that needs (layout,
// stages and access all come from the two uses). Nothing is recorded between
// two reads in the same layout. This is the only place that writes image
// barriers, so an image's remembered use always matches the GPU's.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include <vulkan/vulkan.h>

#include "gpu.hpp"

namespace quarn::engine::render {

// Keep: the next use sees what the last one left. Discard: it overwrites the
// whole image, so the old contents may go (cheaper layout change).
enum class Contents : std::uint8_t { Keep, Discard };

VkImageLayout layout_of(ImageUse use);

// The barrier that takes an image from one use to the next (without the image
// and its aspect), with the stages it waits for and blocks; nothing between
// reads in one layout.
struct UseBarrier {
  VkImageMemoryBarrier barrier;
  VkPipelineStageFlags src_stages;
  VkPipelineStageFlags dst_stages;
};
std::optional<UseBarrier> barrier_between(ImageUse from, ImageUse to, Contents contents);

struct ImageAccess {
  GpuImage* image = nullptr;
  ImageUse use = ImageUse::Sampled;
  Contents contents = Contents::Keep;
};

// Barriers gathered for several images and recorded in one call by record().
class ImageBarriers {
 public:
  explicit ImageBarriers(VkCommandBuffer cmd) : cmd_(cmd) {}
  void add(GpuImage& image, ImageUse next, Contents contents = Contents::Keep);
  void record();

 private:
  VkCommandBuffer cmd_;
  std::array<VkImageMemoryBarrier, 8> barriers_{};
  std::uint32_t count_ = 0;
  VkPipelineStageFlags src_ = 0;
  VkPipelineStageFlags dst_ = 0;
};

// Moves images to their next uses now.
void use_images(VkCommandBuffer cmd, std::initializer_list<ImageAccess> accesses);
inline void use_image(VkCommandBuffer cmd, GpuImage& image, ImageUse next, Contents contents = Contents::Keep) {
  use_images(cmd, {{&image, next, contents}});
}

}  // namespace quarn::engine::render
