// Overlays: layers that record their own drawing (the interface, developer
// GUIs) into the output after the 3D image, in ascending order.
#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

class OverlayPass final : public FramePass {
 public:
  explicit OverlayPass(const std::map<int, Overlay>& overlays) : overlays_(overlays) {}

  std::string_view name() const override { return "overlays"; }
  bool runs(const FrameContext&) const override { return !overlays_.empty(); }

  Status setup(FrameContext& frame, PassImages& images) override {
    images.render_to(frame.output);
    return core::ok();
  }

  void record(FrameContext& frame) override {
    const OverlayContext context{frame.cmd, frame.output.image, frame.output.view, frame.extent, frame.slot};
    bool first = true;
    for (const auto& [order, overlay] : overlays_) {
      // Each overlay draws over what the one before it wrote.
      if (!first) frame.use({{&frame.output, ImageUse::ColorTarget}});
      first = false;
      overlay(context);
    }
  }

 private:
  const std::map<int, Overlay>& overlays_;
};

}  // namespace

MadePass make_overlay_pass(const std::map<int, Overlay>& overlays) {
  return std::unique_ptr<FramePass>(std::make_unique<OverlayPass>(overlays));
}

}  // namespace quarn::engine::render
