/*
 * Caches one descriptor set per pair of image view and sampler, so images with the same pair share
 * a set. init must succeed before get, which allocates with the layout it stores. get stamps
 * entries with the frame number, and collect retires them by that stamp.
 */
#include "passes/texture_sets.hpp"

namespace quarn::engine::render {

TextureSets::~TextureSets() {
  for (auto& [key, e] : sets_) device_.free_set(e.set);
}

Status TextureSets::init() {
  auto layout = device_.set_layout({{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}});
  if (!layout) return std::move(layout).error();
  layout_ = *layout;
  return core::ok();
}

bool TextureSets::live(std::optional<ImageId> image) const {
  return image && image->index < images_.size() && images_[image->index].live &&
         images_[image->index].dimension == ImageDimension::D2;
}

Result<VkDescriptorSet> TextureSets::get(std::optional<ImageId> image, std::uint64_t frame) {
  const ImageSlot& slot = images_[live(image) ? image->index : fallback_.index];
  auto [it, added] = sets_.try_emplace({slot.image.view, slot.sampler});
  it->second.last_used = frame;
  if (!added) return it->second.set;
  auto set = device_.allocate_set(layout_);
  if (!set) {
    // Otherwise the next get would find this entry and return its null set as if it were ready.
    sets_.erase(it);
    return std::move(set).error();
  }
  VkDescriptorImageInfo info{slot.sampler, slot.image.view, layout_of(ImageUse::Sampled)};
  VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = *set;
  w.dstBinding = 0;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &info;
  vkUpdateDescriptorSets(device_.device(), 1, &w, 0, nullptr);
  it->second.set = *set;
  return *set;
}

void TextureSets::collect(std::uint64_t frame) {
  for (auto it = sets_.begin(); it != sets_.end();) {
    // With two frames in flight, a set last used in frame 10 stays through frame 12 and goes in
    // 13.
    if (it->second.last_used + kFramesInFlight < frame) {
      device_.bury([&device = device_, set = it->second.set] { device.free_set(set); });
      it = sets_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quarn::engine::render
