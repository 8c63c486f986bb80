// The finished image copied to the output: the swapchain image or the
// offscreen target or a render target (sRGB, so the hardware encodes it),
// whole or the view's rectangle of it. When nothing runs between tone mapping
// and it (output_tone_maps), it tone-maps the HDR image on the way, in place
// of a full-screen pass of its own.
#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

class OutputPass final : public FramePass {
 public:
  OutputPass(RenderDevice& device, const std::array<GpuBuffer, kFramesInFlight>& hdr_readback)
      : device_(device), hdr_readback_(hdr_readback) {}
  ~OutputPass() override {
    for (const FullscreenPipeline& p : pipelines_) vkDestroyPipeline(device_.device(), p.pipeline, nullptr);
  }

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
    const bool tone_maps = output_tone_maps(frame.camera());
    if (tone_maps) copy_for_read_hdr(frame, hdr_readback_[frame.slot]);
    const gpu::PostPush push{{frame.keep_alpha ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f}, {}};
    draw_fullscreen(frame, {frame.output.view, VK_ATTACHMENT_LOAD_OP_DONT_CARE}, frame.output_area,
                    pipelines_[tone_maps ? 1 : 0], std::span(&sets_[frame.hdr_current], 1), &push);
  }

  Status resize(const FrameTargets& t) override {
    for (std::uint32_t i = 0; i < 2; ++i) {
      write_sample_set(device_.device(), sets_[i], device_.linear_clamp(), {{t.hdr[i].view}});
    }
    if (pipelines_[0].pipeline && format_ == t.output_format) return core::ok();
    for (std::uint32_t tone_map = 0; tone_map < 2; ++tone_map) {
      auto pipeline = device_.fullscreen_pipeline("shaders/blit.wgsl", std::span(&set_layout_, 1), t.output_format,
                                                  Blend::None, {{kToneMapConstant, tone_map}});
      if (!pipeline) return std::move(pipeline).error().context("creating the output pipeline");
      vkDestroyPipeline(device_.device(), pipelines_[tone_map].pipeline, nullptr);
      pipelines_[tone_map] = *pipeline;
    }
    format_ = t.output_format;
    return core::ok();
  }

 private:
  RenderDevice& device_;
  const std::array<GpuBuffer, kFramesInFlight>& hdr_readback_;
  static constexpr std::uint32_t kToneMapConstant = 0;  // blit.frag's k_tone_map
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  std::array<FullscreenPipeline, 2> pipelines_{};  // for the output format: [tone-maps]
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  std::array<VkDescriptorSet, 2> sets_{};  // [i]: hdr[i]
};

}  // namespace

MadePass make_output_pass(RenderDevice& device, const std::array<GpuBuffer, kFramesInFlight>& hdr_readback) {
  auto pass = std::make_unique<OutputPass>(device, hdr_readback);
  if (auto s = pass->init(); !s) return std::move(s).error();
  return std::unique_ptr<FramePass>(std::move(pass));
}

}  // namespace quarn::engine::render
