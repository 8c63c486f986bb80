// The developer GUI (Dear ImGui's draw lists) over the interface: indexed
// triangles, each command with its own texture and clip rectangle.
#include <algorithm>
#include <cstring>

#include "passes/compute_support.hpp"
#include "passes/passes.hpp"
#include "passes/texture_sets.hpp"
#include "pass_recording.hpp"

namespace quarn::engine::render {

namespace {

// The shader's GuiVertex (std430: 24 bytes with its padding).
struct GpuVertex {
  glm::vec2 position;
  glm::vec2 uv;
  std::uint32_t color = 0;
  // The two vec2s and the colour take 20 bytes, and std430 rounds an element holding a vec2 up to
  // a multiple of 8, so 24.
  std::uint32_t pad = 0;
};
static_assert(sizeof(GpuVertex) == 24);

// A command that passed setup's checks, with its texture set found and its clip in whole pixels,
// so that record only has to replay it.
struct Draw {
  VkDescriptorSet texture = VK_NULL_HANDLE;
  VkRect2D scissor{};
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
};

// setup turns the GUI's commands into draws_ and uploads the geometry to the slot's buffers;
// record replays draws_ in the same order, since later commands paint over earlier ones. Vertices
// are read from a storage buffer in set 0, the texture is set 1, and only the indices go through a
// fixed-function binding.
class ImGuiPass final : public FramePass {
 public:
  ImGuiPass(RenderDevice& device, const std::vector<ImageSlot>& images, ImageId white)
      : device_(device), textures_(device, images, white), pipeline_(device, "shaders/imgui.wgsl") {}
  ~ImGuiPass() override {
    for (GpuBuffer& b : vertices_) destroy_buffer(device_.gpu(), b);
    for (GpuBuffer& b : indices_) destroy_buffer(device_.gpu(), b);
    for (VkDescriptorSet s : data_sets_) device_.free_set(s);
  }

  Status init() {
    // Comes first, as the pipeline layout below needs textures_.layout().
    if (auto s = textures_.init(); !s) return s;
    auto data = device_.set_layout({{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}});
    if (!data) return std::move(data).error();
    // The order here gives the set numbers record binds with: 0 for the vertices, 1 for the
    // texture.
    const VkDescriptorSetLayout sets[] = {*data, textures_.layout()};
    auto layout = device_.pipeline_layout(sets, sizeof(glm::vec2), VK_SHADER_STAGE_VERTEX_BIT);
    if (!layout) return std::move(layout).error();
    layout_ = *layout;
    return allocate_sets(device_, *data, data_sets_);
  }

  std::string_view name() const override { return "imgui"; }
  bool runs(const FrameContext& frame) const override { return !frame.scene.gui.frame.commands.empty(); }

  Status setup(FrameContext& frame, PassImages& images) override {
    const GuiLayer& gui = frame.scene.gui;
    draws_.clear();
    textures_.collect(frame.number);
    const auto& src = gui.frame;
    const VkExtent2D e = frame.extent;
    for (const ui::ImGuiDrawCommand& c : src.commands) {
      if (c.texture >= gui.textures.size() || !textures_.live(gui.textures[c.texture])) continue;
      // Added in 64 bits, because a first index of 4294967295 plus 6 would wrap to 5 in 32 bits
      // and pass.
      if (std::uint64_t{c.first_index} + c.index_count > src.indices.size()) continue;
      // The clip is cut to the image, as a scissor may not have a negative offset. On an 800x600
      // image, a clip from (-5, 10.6) to (100.5, 50.2) gives offset (0, 10) and extent (100, 40).
      const glm::vec2 lo = glm::clamp(c.clip.min, glm::vec2(0.0f), glm::vec2(float(e.width), float(e.height)));
      // With lo as the lower bound, an inverted clip shrinks to less than a pixel and is dropped
      // below instead of giving a negative extent.
      const glm::vec2 hi = glm::clamp(c.clip.max, lo, glm::vec2(float(e.width), float(e.height)));
      VkRect2D scissor{{static_cast<std::int32_t>(lo.x), static_cast<std::int32_t>(lo.y)},
                       {static_cast<std::uint32_t>(hi.x - std::floor(lo.x)), static_cast<std::uint32_t>(hi.y - std::floor(lo.y))}};
      if (scissor.extent.width == 0 || scissor.extent.height == 0) continue;
      auto set = textures_.get(gui.textures[c.texture], frame.number);
      if (!set) return std::move(set).error();
      draws_.push_back({*set, scissor, c.first_index, c.index_count});
    }
    // Without vertices there is no index to clamp to: vertex_count - 1 would wrap round to the
    // largest value.
    if (src.vertices.empty()) draws_.clear();
    // Leaves before the output is declared as a target; record makes the same test and begins no
    // rendering.
    if (draws_.empty()) return core::ok();
    if (auto s = pipeline_.ensure(layout_, frame.targets.output_format); !s) return s;
    staging_.resize(src.vertices.size());
    for (std::size_t i = 0; i < src.vertices.size(); ++i) {
      staging_[i] = {src.vertices[i].position, src.vertices[i].uv, src.vertices[i].color, 0};
    }
    // Indices past the vertices would read outside the buffer: they draw nothing.
    index_staging_.resize(src.indices.size());
    const auto vertex_count = static_cast<std::uint32_t>(src.vertices.size());
    // With 4 vertices, an index of 9 becomes 3.
    for (std::size_t i = 0; i < src.indices.size(); ++i) index_staging_[i] = std::min(src.indices[i], vertex_count - 1);
    GpuBuffer& vertices = vertices_[frame.slot];
    GpuBuffer& indices = indices_[frame.slot];
    const VkDeviceSize vbytes = staging_.size() * sizeof(GpuVertex);
    const VkDeviceSize ibytes = index_staging_.size() * sizeof(std::uint32_t);
    if (auto s = device_.reserve(vertices, vbytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT); !s) return s;
    if (auto s = device_.reserve(indices, ibytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT); !s) return s;
    std::memcpy(vertices.mapped(), staging_.data(), vbytes);
    std::memcpy(indices.mapped(), index_staging_.data(), ibytes);
    const VkDescriptorBufferInfo info{vertices.buffer, 0, vbytes};
    // Written after reserve, which may have put another buffer in the slot. The range covers just
    // this frame's vertices.
    write_storage_set(device_.device(), data_sets_[frame.slot], std::span(&info, 1));
    images.render_to(frame.output);
    return core::ok();
  }

  void record(FrameContext& frame) override {
    if (draws_.empty()) return;
    Attachment color{frame.output.view};
    begin_rendering(frame, frame.extent, &color, nullptr, false);
    vkCmdBindPipeline(frame.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_.get());
    vkCmdBindDescriptorSets(frame.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &data_sets_[frame.slot], 0,
                            nullptr);
    vkCmdBindIndexBuffer(frame.cmd, indices_[frame.slot].buffer, 0, VK_INDEX_TYPE_UINT32);
    // The same extent setup cut the clips to, so positions and scissors share one pixel space.
    const glm::vec2 viewport(float(frame.extent.width), float(frame.extent.height));
    vkCmdPushConstants(frame.cmd, layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(viewport), &viewport);
    VkDescriptorSet bound = VK_NULL_HANDLE;
    for (const Draw& d : draws_) {
      // Neighbouring draws often share a texture, so the set is bound only when it changes; the
      // null start makes the first draw bind its own.
      if (d.texture != bound) {
        vkCmdBindDescriptorSets(frame.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 1, 1, &d.texture, 0, nullptr);
        bound = d.texture;
      }
      vkCmdSetScissor(frame.cmd, 0, 1, &d.scissor);
      vkCmdDrawIndexed(frame.cmd, d.index_count, 1, d.first_index, 0, 0);
      ++frame.stats.draw_calls;
    }
    end_rendering(frame);
  }

 private:
  RenderDevice& device_;
  TextureSets textures_;
  OverlayPipeline pipeline_;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  std::array<VkDescriptorSet, kFramesInFlight> data_sets_{};
  std::array<GpuBuffer, kFramesInFlight> vertices_;
  std::array<GpuBuffer, kFramesInFlight> indices_;
  // The staging vectors and draws_ are members so that their memory is reused from frame to frame.
  std::vector<GpuVertex> staging_;
  std::vector<std::uint32_t> index_staging_;
  std::vector<Draw> draws_;
};

}  // namespace

MadePass make_imgui_pass(RenderDevice& device, const std::vector<ImageSlot>& images, ImageId white) {
  auto pass = std::make_unique<ImGuiPass>(device, images, white);
  if (auto s = pass->init(); !s) return std::move(s).error();
  return std::unique_ptr<FramePass>(std::move(pass));
}

}  // namespace quarn::engine::render
