// A pass whose work is given as functions: the renderer's further views,
// recorded between the first view's output and the layers over the window.
#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

class HookPass final : public FramePass {
 public:
  HookPass(std::string_view name, HookSetup setup, HookRecord record)
      : name_(name), setup_(std::move(setup)), record_(std::move(record)) {}
  std::string_view name() const override { return name_; }
  bool runs(const FrameContext&) const override { return true; }
  Status setup(FrameContext& frame, PassImages&) override { return setup_(frame); }
  void record(FrameContext& frame) override { record_(frame); }

 private:
  std::string_view name_;
  HookSetup setup_;
  HookRecord record_;
};

}  // namespace

MadePass make_hook_pass(std::string_view name, HookSetup setup, HookRecord record) {
  return std::unique_ptr<FramePass>(std::make_unique<HookPass>(name, std::move(setup), std::move(record)));
}

}  // namespace quarn::engine::render
