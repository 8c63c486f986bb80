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
    // Reversed depth: 0 is infinitely far.
    images.draw_scene(frame, PassImages::SceneClear{frame.camera().clear_color, 0.0f});
    return core::ok();
  }

  void record(FrameContext& frame) override { draw_batches(frame, frame.draws.opaque); }
};

}  // namespace

MadePass make_opaque_pass() { return std::unique_ptr<FramePass>(std::make_unique<OpaquePass>()); }

}  // namespace quarn::engine::render
