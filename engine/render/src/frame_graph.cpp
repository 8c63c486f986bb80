#include "frame_graph.hpp"

#include <algorithm>

namespace quarn::engine::render {

std::uint32_t bloom_mip_count(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension) {
  std::uint32_t largest = std::min(std::max(width, height) / 2, std::max(max_dimension, 1u));
  std::uint32_t n = 1;
  while ((largest >> n) >= 4 && n < 8) ++n;
  return n;
}

void PassImages::render_to(GpuImage& image, Contents contents) {
  const bool depth = aspect_of(image.format) == VK_IMAGE_ASPECT_DEPTH_BIT;
  add(&image, Hdr::No, depth ? ImageUse::DepthTarget : ImageUse::ColorTarget, contents);
}

void FrameGraph::add(std::unique_ptr<FramePass> pass) { passes_.push_back({std::move(pass), false, {}}); }

Status FrameGraph::setup(FrameContext& frame) {
  for (Entry& e : passes_) {
    e.images.entries_.clear();
    e.runs = e.pass->runs(frame);
    if (!e.runs) continue;
    if (auto s = e.pass->setup(frame, e.images); !s) {
      return std::move(s).error().context(fmt::format("setting up the {} pass", e.pass->name()));
    }
  }
  return core::ok();
}

void FrameGraph::record(FrameContext& frame) {
  for (Entry& e : passes_) {
    if (!e.runs) continue;
    ImageBarriers barriers(frame.cmd);
    for (const PassImages::Entry& i : e.images.entries_) {
      GpuImage* image = i.image;
      if (i.hdr == PassImages::Hdr::Current) image = &frame.targets.hdr[frame.hdr_current];
      if (i.hdr == PassImages::Hdr::Other) image = &frame.targets.hdr[1 - frame.hdr_current];
      barriers.add(*image, i.use, i.contents);
    }
    barriers.record();
    e.pass->record(frame);
  }
}

Status FrameGraph::resize(const FrameTargets& targets) {
  for (Entry& e : passes_) {
    if (auto s = e.pass->resize(targets); !s) {
      return std::move(s).error().context(fmt::format("resizing the {} pass", e.pass->name()));
    }
  }
  return core::ok();
}

}  // namespace quarn::engine::render
