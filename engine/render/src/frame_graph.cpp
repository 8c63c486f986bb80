/*
 * Walks the passes in order, once to set them up and once to record them. setup() stores in each
 * entry whether the pass runs and which images it declares; record() turns those declarations into
 * barriers and keeps one scene rendering open across neighbouring passes that draw into it.
 * record() therefore relies on a setup() that succeeded for the same frame. The bloom helpers at
 * the top work out the size of the mip chain.
 */
#include "frame_graph.hpp"

#include "pass_recording.hpp"

#include <algorithm>

namespace quarn::engine::render {

// With 1920 x 1080 and a limit of 64, largest is 64 and the loop stops at 5 mips: 64, 32, 16, 8,
// 4. A tiny frame still gets one mip.
std::uint32_t bloom_mip_count(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension) {
  std::uint32_t largest = std::min(std::max(width, height) / 2, std::max(max_dimension, 1u));
  std::uint32_t n = 1;
  while ((largest >> n) >= 4 && n < 8) ++n;
  return n;
}

VkExtent2D bloom_chain_extent(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension) {
  const std::uint32_t larger = std::max({width, height, 1u});
  // 1920 x 1080 with a limit of 512 gives 512 x 288. Adding half the divisor rounds to nearest,
  // the 64-bit product cannot overflow, and the lower bounds of 1 prevent a division by zero and
  // an empty side.
  const std::uint64_t largest = std::min(larger / 2, std::max(max_dimension, 1u));
  auto side = [&](std::uint32_t s) {
    return std::max(1u, static_cast<std::uint32_t>((std::uint64_t(s) * largest + larger / 2) / larger));
  };
  return {side(width), side(height)};
}

void PassImages::render_to(GpuImage& image, Contents contents) {
  const bool depth = aspect_of(image.format) == VK_IMAGE_ASPECT_DEPTH_BIT;
  add(&image, Hdr::No, depth ? ImageUse::DepthTarget : ImageUse::ColorTarget, contents);
}

namespace {

void begin_scene(FrameContext& frame, const std::optional<PassImages::SceneClear>& clear) {
  const VkAttachmentLoadOp load = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  Attachment color{frame.hdr().view, load};
  Attachment depth{frame.targets.depth.view, load};
  if (clear) {
    color.clear.color = {{clear->color.r, clear->color.g, clear->color.b, clear->color.a}};
    depth.clear.depthStencil = {clear->depth, 0};
  }
  begin_rendering(frame, frame.extent, &color, &depth, true);
}

}  // namespace

void PassImages::draw_scene(FrameContext& frame, std::optional<SceneClear> clear) {
  // A clear makes the old contents worthless, so the barriers may discard them.
  const Contents contents = clear ? Contents::Discard : Contents::Keep;
  add(nullptr, Hdr::Current, ImageUse::ColorTarget, contents);
  add(&frame.targets.depth, Hdr::No, ImageUse::DepthTarget, contents);
  sample_view_set(frame);
  draws_scene_ = true;
  scene_clear_ = clear;
}

void FrameGraph::add(std::unique_ptr<FramePass> pass) { passes_.push_back({std::move(pass), false, {}}); }

Status FrameGraph::setup(FrameContext& frame) {
  for (Entry& e : passes_) {
    // Declarations last one frame; without the reset they would pile up and an old clear would be
    // repeated.
    e.images.entries_.clear();
    e.images.draws_scene_ = false;
    e.images.scene_clear_.reset();
    // Asked after the earlier passes' setup, so the answer can depend on frame values they set.
    e.runs = e.pass->runs(frame);
    if (!e.runs) {
      e.pass->idle();
      continue;
    }
    ++frame.stats.passes;
    if (auto s = e.pass->setup(frame, e.images); !s) {
      return std::move(s).error().context(fmt::format("setting up the {} pass", e.pass->name()));
    }
  }
  return core::ok();
}

void FrameGraph::record(FrameContext& frame) {
  // Resolved this late because a filter() in an earlier pass swaps the pair: with hdr_current 0,
  // Current is hdr[0] and Other hdr[1], and after one filter the reverse.
  auto image_of = [&](const PassImages::Entry& i) -> GpuImage& {
    switch (i.hdr) {
      case PassImages::Hdr::Current: return frame.targets.hdr[frame.hdr_current];
      case PassImages::Hdr::Other: return frame.targets.hdr[1 - frame.hdr_current];
      case PassImages::Hdr::No: break;
    }
    return *i.image;
  };
  bool scene_open = false;  // a pass's scene rendering, kept going
  for (Entry& e : passes_) {
    if (!e.runs) continue;
    const PassImages& images = e.images;
    // A pass that draws on into the open scene rendering needs nothing else:
    // its attachments are in place, and its other images need no barrier.
    const bool draws_on = scene_open && images.draws_scene_ && !images.scene_clear_ &&
                          std::all_of(images.entries_.begin(), images.entries_.end(), [&](const auto& i) {
                            GpuImage& image = image_of(i);
                            // The open rendering already holds these two as attachments, so they
                            // are recognised by address and need no check.
                            const bool attachment = &image == &frame.hdr() || &image == &frame.targets.depth;
                            return attachment || !barrier_between(image.use, i.use, i.contents);
                          });
    if (!draws_on) {
      // The rendering has to end first, as the layout changes that follow do not belong inside it.
      if (scene_open) end_rendering(frame);
      scene_open = false;
      ImageBarriers barriers(frame.cmd);
      bool filters = false;
      for (const PassImages::Entry& i : images.entries_) {
        barriers.add(image_of(i), i.use, i.contents);
        filters = filters || i.hdr == PassImages::Hdr::Other;
      }
      barriers.record();
      frame.filter_ready = filters;
      if (images.draws_scene_) {
        begin_scene(frame, images.scene_clear_);
        scene_open = true;
      }
    }
    e.pass->record(frame);
  }
  // Closes the rendering when the last running pass drew the scene.
  if (scene_open) end_rendering(frame);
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
