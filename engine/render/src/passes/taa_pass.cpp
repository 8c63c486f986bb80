// Temporal anti-aliasing: the projection is jittered by a fraction of a pixel
// each frame (the view uniform takes the jitter set here), and each frame is
// blended into the history of the earlier ones, which this pass keeps while
// it runs.
#include <algorithm>

#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

// Halton sequence in `base`: well spread points in 0..1.
float halton(std::uint32_t i, std::uint32_t base) {
  float step = 1.0f, r = 0.0f;
  for (; i > 0; i /= base) {
    step /= float(base);
    r += step * float(i % base);
  }
  return r;
}

class TaaPass final : public FramePass {
 public:
  explicit TaaPass(RenderDevice& device) : device_(device) {}
  ~TaaPass() override {
    vkDestroyPipeline(device_.device(), pipeline_.pipeline, nullptr);
    destroy_image(device_.gpu(), history_);
  }

  Status init() {
    auto set = sample_set_layout(device_, 3);
    if (!set) return std::move(set).error();
    const std::array<VkDescriptorSetLayout, 2> sets{device_.view_layout(), *set};
    auto pipeline = device_.fullscreen_pipeline("shaders/taa.wgsl", sets, kHdrFormat);
    if (!pipeline) return std::move(pipeline).error();
    pipeline_ = *pipeline;
    return allocate_sets(device_, *set, sets_);
  }

  std::string_view name() const override { return "temporal anti-aliasing"; }
  bool runs(const FrameContext& frame) const override { return frame.camera().taa.has_value(); }

  Status setup(FrameContext& frame, PassImages& images) override {
    if (!history_.image) {
      if (auto s = make_history(frame.targets); !s) return s;
    }
    // The history holds the last frame only if this pass drew it, at this size.
    history_valid_ = last_frame_ && *last_frame_ + 1 == frame.number && !frame.camera().taa->reset_history;
    last_frame_ = frame.number;
    // Eight jitter offsets within the pixel.
    const auto i = static_cast<std::uint32_t>(jitter_index_++ % 8) + 1;
    frame.jitter = glm::vec2(halton(i, 2) - 0.5f, halton(i, 3) - 0.5f);
    images.sample_view_set(frame);
    images.filter_hdr();
    images.sample(history_);
    images.sample(frame.targets.depth);
    return core::ok();
  }

  void record(FrameContext& frame) override {
    const float weight = std::clamp(frame.camera().taa->current_weight, 0.01f, 1.0f);
    const gpu::PostPush push{{weight, history_valid_ ? 1.0f : 0.0f, 0, 0}, texel(frame.extent)};
    const std::array<VkDescriptorSet, 2> sets{frame.view_set, sets_[frame.hdr_current]};
    filter(frame, pipeline_, sets, &push);
    // The resolved frame is the next frame's history.
    GpuImage& resolved = frame.hdr();
    frame.use({{&resolved, ImageUse::CopySource}, {&history_, ImageUse::CopyDest, Contents::Discard}});
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = {frame.extent.width, frame.extent.height, 1};
    vkCmdCopyImage(frame.cmd, resolved.image, layout_of(ImageUse::CopySource), history_.image,
                   layout_of(ImageUse::CopyDest), 1, &region);
  }

  void idle() override { device_.bury_image(history_); }

  // The device is idle: the history is made again, at the new size, when the
  // pass next runs.
  Status resize(const FrameTargets&) override {
    destroy_image(device_.gpu(), history_);
    return core::ok();
  }

 private:
  Status make_history(const FrameTargets& t) {
    ImageCreateInfo ci;
    ci.format = kHdrFormat;
    ci.extent = {t.extent.width, t.extent.height, 1};
    ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    auto history = create_image(device_.gpu(), ci);
    if (!history) return std::move(history).error().context("creating the anti-aliasing history");
    history_ = *history;
    last_frame_.reset();
    for (std::uint32_t i = 0; i < 2; ++i) {
      write_sample_set(device_.device(), sets_[i], device_.linear_clamp(),
                       {{t.hdr[i].view}, {history_.view}, {t.depth.view}});
    }
    return core::ok();
  }

  RenderDevice& device_;
  FullscreenPipeline pipeline_;
  std::array<VkDescriptorSet, 2> sets_{};  // [i]: hdr[i], the history, the depth buffer
  GpuImage history_;  // while the pass runs
  std::optional<std::uint64_t> last_frame_;  // the frame this pass last drew
  bool history_valid_ = false;
  std::uint64_t jitter_index_ = 0;
};

}  // namespace

MadePass make_taa_pass(RenderDevice& device) {
  auto pass = std::make_unique<TaaPass>(device);
  if (auto s = pass->init(); !s) return std::move(s).error();
  return std::unique_ptr<FramePass>(std::move(pass));
}

}  // namespace quarn::engine::render
