// Blended and additive meshes, back to front, over the opaque image; they
// test depth but do not write it.
#include "mesh_draws.hpp"
#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

class BlendPass final : public FramePass {
 public:
  std::string_view name() const override { return "blend"; }
  bool runs(const FrameContext& frame) const override { return !frame.draws.transparent.empty(); }

  Status setup(FrameContext& frame, PassImages& images) override {
    images.draw_scene(frame);
    return core::ok();
  }

  void record(FrameContext& frame) override { draw_batches(frame, frame.draws.transparent); }
};

}  // namespace

MadePass make_blend_pass() { return std::unique_ptr<FramePass>(std::make_unique<BlendPass>()); }

}  // namespace quarn::engine::render
