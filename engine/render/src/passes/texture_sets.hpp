#pragma once
// Descriptor sets that sample one renderer image each (a combined image and
// sampler at binding 0), for the interface passes that bind a texture per
// draw. A set is made on first use and freed a few frames after its last, so
// an image replaced under the same id (a new view) gets a new set.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "frame_graph.hpp"

namespace quarn::engine::render {

class TextureSets {
 public:
  TextureSets(RenderDevice& device, const std::vector<ImageSlot>& images, ImageId fallback)
      : device_(device), images_(images), fallback_(fallback) {}
  ~TextureSets();
  TextureSets(const TextureSets&) = delete;
  TextureSets& operator=(const TextureSets&) = delete;

  Status init();
  VkDescriptorSetLayout layout() const { return layout_; }
  // Whether `image` names a live image.
  bool live(std::optional<ImageId> image) const;
  // The set sampling `image`, or the fallback image when it is none or gone.
  Result<VkDescriptorSet> get(std::optional<ImageId> image, std::uint64_t frame);
  // Frees the sets unused since before the frames in flight.
  void collect(std::uint64_t frame);

 private:
  struct Entry {
    VkDescriptorSet set = VK_NULL_HANDLE;
    std::uint64_t last_used = 0;
  };
  RenderDevice& device_;
  const std::vector<ImageSlot>& images_;
  ImageId fallback_;
  VkDescriptorSetLayout layout_ = VK_NULL_HANDLE;
  std::map<std::pair<VkImageView, VkSampler>, Entry> sets_;
};

}  // namespace quarn::engine::render
