// Screen-space ambient occlusion: occlusion from the depth buffer into a
// one-channel image of the pass's own at half the frame's size (kept while the
// pass runs; the occlusion is smooth, and the apply step blurs it over 4x4
// pixels of the frame anyway), then the HDR image darkened by it.
#include <algorithm>

#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

constexpr VkFormat kAoFormat = VK_FORMAT_R8_UNORM;

// Half the frame's size, rounded up.
VkExtent2D ao_extent(VkExtent2D frame) { return {(frame.width + 1) / 2, (frame.height + 1) / 2}; }

class SsaoPass final : public FramePass {
 public:
  explicit SsaoPass(RenderDevice& device) : device_(device) {}
  ~SsaoPass() override {
    for (const FullscreenPipeline& p : {occlusion_, apply_}) vkDestroyPipeline(device_.device(), p.pipeline, nullptr);
    destroy_image(device_.gpu(), ao_);
  }

  Status init() {
    auto sample = sample_set_layout(device_, 1);
    auto with_ao = sample_set_layout(device_, 2);
    if (!sample) return std::move(sample).error();
    if (!with_ao) return std::move(with_ao).error();
    const std::array<VkDescriptorSetLayout, 2> view_and_depth{device_.view_layout(), *sample};
    auto occlusion = device_.fullscreen_pipeline("shaders/ssao.wgsl", view_and_depth, kAoFormat);
    if (!occlusion) return std::move(occlusion).error();
    occlusion_ = *occlusion;
    auto apply = device_.fullscreen_pipeline("shaders/ssao_apply.wgsl", std::span(&*with_ao, 1), kHdrFormat);
    if (!apply) return std::move(apply).error();
    apply_ = *apply;
    if (auto s = allocate_sets(device_, *sample, std::span(&depth_set_, 1)); !s) return s;
    return allocate_sets(device_, *with_ao, apply_sets_);
  }

  std::string_view name() const override { return "ambient occlusion"; }
  bool runs(const FrameContext& frame) const override {
    return frame.camera().ssao && frame.camera().ssao->samples > 0;
  }

  Status setup(FrameContext& frame, PassImages& images) override {
    if (!ao_.image) {
      if (auto s = make_target(frame.targets); !s) return s;
    }
    images.sample_view_set(frame);
    images.sample(frame.targets.depth);
    images.render_to(ao_, Contents::Discard);
    images.filter_hdr();
    return core::ok();
  }

  void record(FrameContext& frame) override {
    const SsaoSettings& s = *frame.camera().ssao;
    gpu::PostPush push{{float(std::min(s.samples, 64u)), s.radius, s.intensity, s.thickness},
                       texel(frame.extent)};
    const std::array<VkDescriptorSet, 2> sets{frame.view_set, depth_set_};
    draw_fullscreen(frame, {ao_.view, VK_ATTACHMENT_LOAD_OP_DONT_CARE}, ao_extent(frame.extent), occlusion_, sets,
                    &push);
    const gpu::PostPush apply{texel(frame.extent), {}};
    filter(frame, apply_, std::span(&apply_sets_[frame.hdr_current], 1), &apply, {{&ao_, ImageUse::Sampled}});
  }

  void idle() override { device_.bury_image(ao_); }

  // The device is idle: the occlusion target is made again, at the new size,
  // when the pass next runs.
  Status resize(const FrameTargets& t) override {
    destroy_image(device_.gpu(), ao_);
    write_sample_set(device_.device(), depth_set_, device_.nearest_clamp(), {{t.depth.view}});
    return core::ok();
  }

 private:
  Status make_target(const FrameTargets& t) {
    ImageCreateInfo ci;
    ci.format = kAoFormat;
    const VkExtent2D e = ao_extent(t.extent);
    ci.extent = {e.width, e.height, 1};
    ci.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    auto ao = create_image(device_.gpu(), ci);
    if (!ao) return std::move(ao).error().context("creating the occlusion target");
    ao_ = *ao;
    for (std::uint32_t i = 0; i < 2; ++i) {
      write_sample_set(device_.device(), apply_sets_[i], device_.linear_clamp(), {{t.hdr[i].view}, {ao_.view}});
    }
    return core::ok();
  }

  RenderDevice& device_;
  FullscreenPipeline occlusion_;
  FullscreenPipeline apply_;
  GpuImage ao_;  // while the pass runs
  VkDescriptorSet depth_set_ = VK_NULL_HANDLE;          // the depth buffer, nearest filtering
  std::array<VkDescriptorSet, 2> apply_sets_{};          // [i]: hdr[i] and the occlusion
};

}  // namespace

MadePass make_ssao_pass(RenderDevice& device) {
  auto pass = std::make_unique<SsaoPass>(device);
  if (auto s = pass->init(); !s) return std::move(s).error();
  return std::unique_ptr<FramePass>(std::move(pass));
}

}  // namespace quarn::engine::render
