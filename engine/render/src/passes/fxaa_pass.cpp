// Fast approximate anti-aliasing on the tone-mapped image.
#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

// Filters the HDR image with one full-screen draw, passing the camera's edge thresholds as push
// constants. init makes the pipeline and two still unwritten descriptor sets; resize then points
// each set at one of the two HDR images, so it has to run after init and before the first record,
// and again when the targets change.
class FxaaPass final : public FramePass {
 public:
  explicit FxaaPass(RenderDevice& device) : device_(device) {}
  ~FxaaPass() override { vkDestroyPipeline(device_.device(), pipeline_.pipeline, nullptr); }

  Status init() {
    auto set = sample_set_layout(device_, 1);
    if (!set) return std::move(set).error();
    auto pipeline = device_.fullscreen_pipeline("shaders/fxaa.wgsl", std::span(&*set, 1), kHdrFormat);
    if (!pipeline) return std::move(pipeline).error();
    pipeline_ = *pipeline;
    return allocate_sets(device_, *set, sets_);
  }

  std::string_view name() const override { return "FXAA"; }
  bool runs(const FrameContext& frame) const override { return frame.camera().fxaa.has_value(); }

  Status setup(FrameContext&, PassImages& images) override {
    images.filter_hdr();
    return core::ok();
  }

  void record(FrameContext& frame) override {
    // Read without a check: runs() is true only when the camera has these settings.
    const FxaaSettings& s = *frame.camera().fxaa;
    const gpu::PostPush push{texel(frame.extent), {s.edge_threshold, s.edge_threshold_min, 0, 0}};
    // The set's index is the image's index: with hdr_current at 1, sets_[1] samples hdr[1].
    filter(frame, pipeline_, std::span(&sets_[frame.hdr_current], 1), &push);
  }

  Status resize(const FrameTargets& t) override {
    for (std::uint32_t i = 0; i < 2; ++i) {
      write_sample_set(device_.device(), sets_[i], device_.linear_clamp(), {{t.hdr[i].view}});
    }
    return core::ok();
  }

 private:
  RenderDevice& device_;
  FullscreenPipeline pipeline_;
  std::array<VkDescriptorSet, 2> sets_{};  // [i]: hdr[i]
};

}  // namespace

MadePass make_fxaa_pass(RenderDevice& device) {
  auto pass = std::make_unique<FxaaPass>(device);
  if (auto s = pass->init(); !s) return std::move(s).error();
  return std::unique_ptr<FramePass>(std::move(pass));
}

}  // namespace quarn::engine::render
