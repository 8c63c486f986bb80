// The finished image copied to the output: the swapchain image or the
// offscreen target or a render target (sRGB, so the hardware encodes it),
// whole or the view's rectangle of it.
#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

class OutputPass final : public FramePass {
 public:
  explicit OutputPass(RenderDevice& device) : device_(device) {}
  ~OutputPass() override { vkDestroyPipeline(device_.device(), pipeline_.pipeline, nullptr); }

  Status init() {
    auto set = sample_set_layout(device_, 1);
    if (!set) return std::move(set).error();
    set_layout_ = *set;
    return allocate_sets(device_, set_layout_, sets_);
  }

  std::string_view name() const override { return "output"; }
  bool runs(const FrameContext&) const override { return true; }

  Status setup(FrameContext& frame, PassImages& images) override {
    images.sample_hdr();
    // A view drawn into part of the output keeps the rest.
    const VkRect2D a = frame.output_area;
    const bool whole = a.offset.x == 0 && a.offset.y == 0 && a.extent.width == frame.output.extent.width &&
                       a.extent.height == frame.output.extent.height;
    images.render_to(frame.output, whole ? Contents::Discard : Contents::Keep);
    return core::ok();
  }

  void record(FrameContext& frame) override {
    const gpu::PostPush push{{frame.keep_alpha ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f}, {}};
    draw_fullscreen(frame, {frame.output.view, VK_ATTACHMENT_LOAD_OP_DONT_CARE}, frame.output_area, pipeline_,
                    std::span(&sets_[frame.hdr_current], 1), &push);
  }

  Status resize(const FrameTargets& t) override {
    for (std::uint32_t i = 0; i < 2; ++i) {
      write_sample_set(device_.device(), sets_[i], device_.linear_clamp(), {{t.hdr[i].view}});
    }
    if (pipeline_.pipeline && format_ == t.output_format) return core::ok();
    auto pipeline = device_.fullscreen_pipeline("shaders/blit.wgsl", std::span(&set_layout_, 1), t.output_format);
    if (!pipeline) return std::move(pipeline).error().context("creating the output pipeline");
    vkDestroyPipeline(device_.device(), pipeline_.pipeline, nullptr);
    pipeline_ = *pipeline;
    format_ = t.output_format;
    return core::ok();
  }

 private:
  RenderDevice& device_;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  FullscreenPipeline pipeline_;  // for the output format
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  std::array<VkDescriptorSet, 2> sets_{};  // [i]: hdr[i]
};

}  // namespace

MadePass make_output_pass(RenderDevice& device) {
  auto pass = std::make_unique<OutputPass>(device);
  if (auto s = pass->init(); !s) return std::move(s).error();
  return std::unique_ptr<FramePass>(std::move(pass));
}

}  // namespace quarn::engine::render
