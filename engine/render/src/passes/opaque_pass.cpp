// Opaque and alpha-masked meshes into the cleared HDR and depth targets.
#include "mesh_draws.hpp"
#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

class OpaquePass final : public FramePass {
 public:
  std::string_view name() const override { return "opaque"; }
  // Always: it clears the frame.
  bool runs(const FrameContext&) const override { return true; }

  Status setup(FrameContext& frame, PassImages& images) override {
    images.render_to_hdr(Contents::Discard);
    images.render_to(frame.targets.depth, Contents::Discard);
    images.sample_view_set(frame);
    return core::ok();
  }

  void record(FrameContext& frame) override {
    const glm::vec4 c = frame.camera().clear_color;
    Attachment color{frame.hdr().view, VK_ATTACHMENT_LOAD_OP_CLEAR, {}};
    color.clear.color = {{c.r, c.g, c.b, c.a}};
    Attachment depth{frame.targets.depth.view, VK_ATTACHMENT_LOAD_OP_CLEAR, {}};
    depth.clear.depthStencil = {0.0f, 0};  // reversed depth: 0 is infinitely far
    begin_rendering(frame, frame.extent, &color, &depth, true);
    draw_batches(frame, frame.draws.opaque);
    end_rendering(frame);
  }
};

}  // namespace

MadePass make_opaque_pass() { return std::unique_ptr<FramePass>(std::make_unique<OpaquePass>()); }

}  // namespace quarn::engine::render
