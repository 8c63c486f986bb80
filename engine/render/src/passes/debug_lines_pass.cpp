// The scene's immediate-mode debug lines, depth-tested against the opaque
// image, drawn for the one frame they were given to.
#include <cstring>

#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

// Turns each debug line of the scene into two coloured vertices, copies them into a mapped vertex
// buffer and draws them all with one line-list call. setup has to run before record in the same
// frame, since record takes its vertex count from staging_ and its buffer from the slot that setup
// filled. The buffers are kept per frame slot, so that filling one leaves alone the vertices
// another frame in flight may still be reading.
class DebugLinesPass final : public FramePass {
 public:
  DebugLinesPass(RenderDevice& device, VkPipelineLayout layout, VkPipeline pipeline)
      : device_(device), layout_(layout), pipeline_(pipeline) {}
  // The pipeline and buffers belong to the pass. The layout came from the device and is left
  // alone.
  ~DebugLinesPass() override {
    vkDestroyPipeline(device_.device(), pipeline_, nullptr);
    for (GpuBuffer& b : vertices_) destroy_buffer(device_.gpu(), b);
  }

  std::string_view name() const override { return "debug lines"; }
  bool runs(const FrameContext& frame) const override { return !frame.scene.lines.empty(); }

  Status setup(FrameContext& frame, PassImages& images) override {
    staging_.clear();
    for (const DebugLine& l : frame.scene.lines) {
      staging_.push_back({l.a, l.color});
      staging_.push_back({l.b, l.color});
    }
    // reserve comes before the copy, because the slot's buffer may be missing or too small for
    // this frame's bytes.
    GpuBuffer& buffer = vertices_[frame.slot];
    const VkDeviceSize bytes = staging_.size() * sizeof(gpu::LineVertex);
    if (auto s = device_.reserve(buffer, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT); !s) return s;
    std::memcpy(buffer.mapped(), staging_.data(), bytes);
    images.draw_scene(frame);
    return core::ok();
  }

  void record(FrameContext& frame) override {
    vkCmdBindPipeline(frame.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
    vkCmdBindDescriptorSets(frame.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &frame.view_set, 0, nullptr);
    VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(frame.cmd, 0, 1, &vertices_[frame.slot].buffer, &offset);
    // Two vertices per line: 3 lines give 6 vertices, and the line list pairs them up again.
    vkCmdDraw(frame.cmd, static_cast<std::uint32_t>(staging_.size()), 1, 0, 0);
    ++frame.stats.draw_calls;
  }

 private:
  RenderDevice& device_;
  VkPipelineLayout layout_;
  VkPipeline pipeline_;
  std::array<GpuBuffer, kFramesInFlight> vertices_;
  std::vector<gpu::LineVertex> staging_;
};

}  // namespace

MadePass make_debug_lines_pass(RenderDevice& device) {
  const VkDescriptorSetLayout view = device.view_layout();
  auto layout = device.pipeline_layout(std::span(&view, 1), 0, 0);
  if (!layout) return std::move(layout).error();
  PipelineDesc d;
  d.vertex = device.shaders().find("shaders/lines.wgsl", ShaderStage::Vertex);
  d.fragment = device.shaders().find("shaders/lines.wgsl", ShaderStage::Fragment);
  d.layout = *layout;
  d.input = VertexInput::Lines;
  d.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
  d.cull = VK_CULL_MODE_NONE;
  // Lines are hidden by nearer opaque surfaces but leave the depth as it was, so they hide nothing
  // drawn later.
  d.depth_write = false;
  d.color_format = kHdrFormat;
  d.depth_format = kDepthFormat;
  auto pipeline = create_pipeline(device.device(), d);
  if (!pipeline) return std::move(pipeline).error();
  return std::unique_ptr<FramePass>(std::make_unique<DebugLinesPass>(device, *layout, *pipeline));
}

}  // namespace quarn::engine::render
