// The post-process passes added through the renderer's API at one stage of
// the chain (before bloom, after tone mapping), each a full-screen step over
// the HDR image, in the order they were added. HDR cameras only.
#include <algorithm>

#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

class CustomPostPass final : public FramePass {
 public:
  CustomPostPass(PostStage stage, const std::vector<PostPassSlot>& passes) : stage_(stage), passes_(passes) {}

  std::string_view name() const override {
    return stage_ == PostStage::BeforeBloom ? "custom passes before bloom" : "custom passes after tone mapping";
  }
  bool runs(const FrameContext& frame) const override {
    return frame.camera().hdr &&
           std::any_of(passes_.begin(), passes_.end(), [&](const PostPassSlot& p) { return active(p); });
  }

  Status setup(FrameContext&, PassImages& images) override {
    images.filter_hdr();
    return core::ok();
  }

  void record(FrameContext& frame) override {
    for (const PostPassSlot& p : passes_) {
      if (!active(p)) continue;
      filter(frame, p.pipeline, std::span(&p.sets[frame.slot][frame.hdr_current], 1), nullptr);
    }
  }

 private:
  bool active(const PostPassSlot& p) const { return p.live && p.enabled && p.stage == stage_; }

  PostStage stage_;
  const std::vector<PostPassSlot>& passes_;
};

}  // namespace

MadePass make_custom_post_pass(PostStage stage, const std::vector<PostPassSlot>& passes) {
  return std::unique_ptr<FramePass>(std::make_unique<CustomPostPass>(stage, passes));
}

}  // namespace quarn::engine::render
