// Tone mapping: the bloom chain added to the HDR image, then mapped into
// 0..1 linear (tone_map.glsl). Keeps a copy of the image entering it when the
// renderer asks for one (read_hdr). Frames whose output pass tone-maps skip it.
#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

class TonemapPass final : public FramePass {
 public:
  TonemapPass(RenderDevice& device, const std::array<GpuBuffer, kFramesInFlight>& hdr_readback)
      : device_(device), hdr_readback_(hdr_readback) {}
  ~TonemapPass() override {
    for (const FullscreenPipeline& p : pipelines_) vkDestroyPipeline(device_.device(), p.pipeline, nullptr);
  }

  // One pipeline with the bloom's read compiled in, one without: llvmpipe
  // would sample the bloom image for every pixel of a frame without bloom.
  Status init() {
    auto set = sample_set_layout(device_, 2);
    if (!set) return std::move(set).error();
    for (std::uint32_t bloom = 0; bloom < 2; ++bloom) {
      auto pipeline = device_.fullscreen_pipeline("shaders/tonemap.wgsl", std::span(&*set, 1), kHdrFormat,
                                                  Blend::None, {{kBloomConstant, bloom}});
      if (!pipeline) return std::move(pipeline).error();
      pipelines_[bloom] = *pipeline;
    }
    return allocate_sets(device_, *set, sets_);
  }

  std::string_view name() const override { return "tone mapping"; }
  bool runs(const FrameContext& frame) const override { return !output_tone_maps(frame.camera()); }

  Status setup(FrameContext& frame, PassImages& images) override {
    images.filter_hdr();
    images.sample_general(frame.targets.bloom);
    return core::ok();
  }

  void record(FrameContext& frame) override {
    copy_for_read_hdr(frame, hdr_readback_[frame.slot]);
    const bool bloom = draws_bloom(frame.camera());
    glm::vec4 params{0.0f};
    if (bloom) {
      const BloomSettings& b = *frame.camera().bloom;
      const float w = bloom_level_weight(b, 0, bloom_levels(frame) - 1);
      params = {w, 1.0f, b.composite == BloomComposite::EnergyConserving ? w : 0.0f, 0.0f};
    }
    const gpu::PostPush push{params, {}};
    filter(frame, pipelines_[bloom ? 1 : 0], std::span(&sets_[frame.hdr_current], 1), &push);
  }

  Status resize(const FrameTargets& t) override {
    for (std::uint32_t i = 0; i < 2; ++i) {
      write_sample_set(device_.device(), sets_[i], device_.linear_clamp(),
                       {{t.hdr[i].view}, {t.bloom.mip_views[0], ImageUse::GeneralRead}});
    }
    return core::ok();
  }

 private:
  RenderDevice& device_;
  const std::array<GpuBuffer, kFramesInFlight>& hdr_readback_;
  static constexpr std::uint32_t kBloomConstant = 0;  // tonemap.frag's k_bloom
  std::array<FullscreenPipeline, 2> pipelines_{};       // [bloom drawn]
  std::array<VkDescriptorSet, 2> sets_{};  // [i]: hdr[i] and bloom mip 0
};

}  // namespace

void copy_for_read_hdr(FrameContext& frame, const GpuBuffer& readback) {
  if (!readback.buffer) return;
  GpuImage& source = frame.hdr();
  frame.use({{&source, ImageUse::CopySource}});
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {frame.extent.width, frame.extent.height, 1};
  vkCmdCopyImageToBuffer(frame.cmd, source.image, layout_of(ImageUse::CopySource), readback.buffer, 1, &region);
  frame.use({{&source, ImageUse::Sampled}});
}

MadePass make_tonemap_pass(RenderDevice& device, const std::array<GpuBuffer, kFramesInFlight>& hdr_readback) {
  auto pass = std::make_unique<TonemapPass>(device, hdr_readback);
  if (auto s = pass->init(); !s) return std::move(s).error();
  return std::unique_ptr<FramePass>(std::move(pass));
}

}  // namespace quarn::engine::render
