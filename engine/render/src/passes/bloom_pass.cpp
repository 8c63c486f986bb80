// Bloom: the HDR image filtered down a mip chain (thresholded on the way into
// the first mip) and back up, each level blended into the one above it with
// its weight (bloom_level_weight). Tone mapping blends mip 0 into the image.
// HDR cameras only.
#include <algorithm>

#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

constexpr std::uint32_t kMaxBloomMips = 8;

class BloomPass final : public FramePass {
 public:
  explicit BloomPass(RenderDevice& device) : device_(device) {}
  ~BloomPass() override {
    for (const FullscreenPipeline& p : {down_, up_}) vkDestroyPipeline(device_.device(), p.pipeline, nullptr);
  }

  Status init() {
    auto set = sample_set_layout(device_, 1);
    if (!set) return std::move(set).error();
    auto down = device_.fullscreen_pipeline("shaders/bloom_down.wgsl", std::span(&*set, 1), kHdrFormat);
    if (!down) return std::move(down).error();
    down_ = *down;
    auto up = device_.fullscreen_pipeline("shaders/bloom_up.wgsl", std::span(&*set, 1), kHdrFormat, Blend::Additive);
    if (!up) return std::move(up).error();
    up_ = *up;
    if (auto s = allocate_sets(device_, *set, from_hdr_); !s) return s;
    if (auto s = allocate_sets(device_, *set, from_below_); !s) return s;
    return allocate_sets(device_, *set, from_above_);
  }

  std::string_view name() const override { return "bloom"; }
  bool runs(const FrameContext& frame) const override { return draws_bloom(frame.camera()); }

  Status setup(FrameContext& frame, PassImages& images) override {
    images.sample_hdr();
    images.read_write(frame.targets.bloom);
    return core::ok();
  }

  void record(FrameContext& frame) override {
    const BloomSettings& settings = *frame.camera().bloom;
    GpuImage& chain = frame.targets.bloom;
    const std::uint32_t mips = bloom_levels(frame);
    auto mip_extent = [&](std::uint32_t m) {
      return VkExtent2D{std::max(1u, chain.extent.width >> m), std::max(1u, chain.extent.height >> m)};
    };
    // Each level reads the one written just before it.
    bool first = true;
    auto level = [&](std::uint32_t m, VkAttachmentLoadOp load, const FullscreenPipeline& pipeline,
                     VkDescriptorSet set, const gpu::PostPush& push) {
      if (!first) frame.use({{&chain, ImageUse::General}});
      first = false;
      draw_fullscreen(frame, {chain.mip_views[m], load, {}, ImageUse::General}, mip_extent(m), pipeline,
                      std::span(&set, 1), &push);
    };
    for (std::uint32_t m = 0; m < mips; ++m) {
      const VkExtent2D source = m == 0 ? frame.extent : mip_extent(m - 1);
      const gpu::PostPush push{texel(source),
                               {settings.threshold, settings.threshold_softness, m == 0 ? 1.0f : 0.0f, 0}};
      level(m, VK_ATTACHMENT_LOAD_OP_CLEAR, down_, m == 0 ? from_hdr_[frame.hdr_current] : from_below_[m], push);
    }
    // Premultiplied: the up pass writes weight x glow, and as alpha the share
    // of the level below that it replaces (none when additive).
    const bool conserving = settings.composite == BloomComposite::EnergyConserving;
    for (std::uint32_t m = mips - 1; m-- > 0;) {
      const float w = bloom_level_weight(settings, m + 1, mips - 1);
      const glm::vec4 params{w, conserving ? w : 0.0f, settings.scale.x, settings.scale.y};
      level(m, VK_ATTACHMENT_LOAD_OP_LOAD, up_, from_above_[m], {texel(mip_extent(m + 1)), params});
    }
  }

  Status resize(const FrameTargets& t) override {
    const VkSampler linear = device_.linear_clamp();
    for (std::uint32_t i = 0; i < 2; ++i) write_sample_set(device_.device(), from_hdr_[i], linear, {{t.hdr[i].view}});
    const std::uint32_t mips = t.bloom.mips;
    for (std::uint32_t m = 1; m < mips; ++m) {
      write_sample_set(device_.device(), from_below_[m], linear, {{t.bloom.mip_views[m - 1], ImageUse::General}});
    }
    for (std::uint32_t m = 0; m + 1 < mips; ++m) {
      write_sample_set(device_.device(), from_above_[m], linear, {{t.bloom.mip_views[m + 1], ImageUse::General}});
    }
    return core::ok();
  }

 private:
  RenderDevice& device_;
  FullscreenPipeline down_;
  FullscreenPipeline up_;
  std::array<VkDescriptorSet, 2> from_hdr_{};               // [i]: hdr[i], the source of mip 0
  std::array<VkDescriptorSet, kMaxBloomMips> from_below_{};  // [m]: mip m-1
  std::array<VkDescriptorSet, kMaxBloomMips> from_above_{};  // [m]: mip m+1
};

}  // namespace

MadePass make_bloom_pass(RenderDevice& device) {
  auto pass = std::make_unique<BloomPass>(device);
  if (auto s = pass->init(); !s) return std::move(s).error();
  return std::unique_ptr<FramePass>(std::move(pass));
}

}  // namespace quarn::engine::render
