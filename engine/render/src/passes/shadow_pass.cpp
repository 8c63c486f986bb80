// Depth of every shadow caster seen from each light view, one layer of a
// shadow map per view: the cascades of the shadowed directional light and six
// faces per shadowed point light.
#include <span>

#include "mesh_draws.hpp"
#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

// Owns the pipeline, which it destroys, but not the pipeline layout, which came from the device
// and is left alone.
class ShadowPass final : public FramePass {
 public:
  ShadowPass(RenderDevice& device, VkPipelineLayout layout, VkPipeline pipeline)
      : device_(device), layout_(layout), pipeline_(pipeline) {}
  ~ShadowPass() override { vkDestroyPipeline(device_.device(), pipeline_, nullptr); }

  std::string_view name() const override { return "shadow"; }

  // Needs both a caster and a light view. On a skipped frame this pass neither clears nor draws
  // the maps.
  bool runs(const FrameContext& frame) const override {
    return !frame.draws.shadow.empty() && (frame.lights.cascades > 0 || frame.lights.point_shadow_views > 0);
  }

  // Declares a map under the same count that makes record draw into it, so the two must change
  // together.
  Status setup(FrameContext& frame, PassImages& images) override {
    if (frame.lights.cascades > 0) images.render_to(frame.shadows.cascades);
    if (frame.lights.point_shadow_views > 0) images.render_to(frame.shadows.points);
    return core::ok();
  }

  void record(FrameContext& frame) override {
    const gpu::LightsUniform& lights = frame.lights.uniform;
    // A count of zero gives an empty span, so a map that setup did not declare is not touched. The
    // count must not exceed the size of the matrix array.
    draw_map(frame, frame.shadows.cascades, std::span(lights.cascade_view_proj).first(frame.lights.cascades));
    draw_map(frame, frame.shadows.points, std::span(lights.point_view_proj).first(frame.lights.point_shadow_views));
  }

 private:
  void draw_map(FrameContext& frame, const GpuImage& map, std::span<const glm::mat4> views) {
    const VkExtent2D size{map.extent.width, map.extent.height};
    // View v goes with layer v, so the map needs at least as many layer views as there are
    // matrices.
    for (std::size_t v = 0; v < views.size(); ++v) draw_view(frame, map.mip_views[v], size, views[v]);
  }

  void draw_view(FrameContext& frame, VkImageView layer, VkExtent2D size, const glm::mat4& view_proj) {
    VkCommandBuffer cmd = frame.cmd;
    Attachment depth{layer, VK_ATTACHMENT_LOAD_OP_CLEAR, {}};
    // 1.0 is the farthest depth, so with the less-or-equal test the first caster at a pixel is
    // kept.
    depth.clear.depthStencil = {1.0f, 0};
    begin_rendering(frame, size, nullptr, &depth, true);
    // Binding state is tracked per view and starts empty, so the first batch drawn binds its
    // pipeline and mesh.
    MeshId bound_mesh;
    VkPipeline bound_pipeline = VK_NULL_HANDLE;
    for (const DrawBatch& b : frame.draws.shadow) {
      const MeshSlot& mesh = frame.meshes[b.mesh.index];
      if (mesh.topology != Topology::Triangles) continue;
      // Cut-out materials test their texture; every other caster is plain depth.
      const MaterialSlot& mat = frame.materials[b.material.index];
      VkPipeline pipeline = mat.shadow_pipeline ? mat.shadow_pipeline : pipeline_;
      VkPipelineLayout layout = mat.shadow_pipeline ? mat.layout : layout_;
      // The matrix is pushed again on each pipeline change because the new layout may not be
      // compatible with the old one, which would lose the pushed value. Batches using pipelines A,
      // A, B, A push it three times.
      if (pipeline != bound_pipeline) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(glm::mat4), &view_proj);
        bound_pipeline = pipeline;
      }
      // Bound for each cut-out batch, even when the pipeline stays, since two materials can share
      // a pipeline and differ in their sets.
      if (mat.shadow_pipeline) {
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 1, 1, &mat.set.sets[frame.slot], 0,
                                nullptr);
      }
      if (b.mesh != bound_mesh) {
        bind_mesh(frame, mesh);
        bound_mesh = b.mesh;
      }
      // Instance numbers start at first_instance: 12 with a count of 3 draws instances 12, 13 and
      // 14.
      vkCmdDrawIndexed(cmd, mesh.index_count, b.instance_count, 0, 0, b.first_instance);
      ++frame.stats.shadow_draw_calls;
    }
    end_rendering(frame);
  }

  RenderDevice& device_;
  VkPipelineLayout layout_;
  VkPipeline pipeline_;
};

}  // namespace

MadePass make_shadow_pass(RenderDevice& device) {
  // The light's matrix comes as a push constant; casters need no descriptor set.
  auto layout = device.pipeline_layout({}, sizeof(glm::mat4), VK_SHADER_STAGE_VERTEX_BIT);
  if (!layout) return std::move(layout).error();
  PipelineDesc d;
  d.vertex = device.shaders().find("shaders/shadow.wgsl", ShaderStage::Vertex);
  d.layout = *layout;
  d.input = VertexInput::Mesh;
  // Both sides of a triangle write depth, so open or single-sided meshes cast a shadow whichever
  // way they face the light.
  d.cull = VK_CULL_MODE_NONE;
  d.depth_compare = VK_COMPARE_OP_LESS_OR_EQUAL;
  d.depth_format = kDepthFormat;
  auto pipeline = create_pipeline(device.device(), d);
  if (!pipeline) return std::move(pipeline).error();
  return std::unique_ptr<FramePass>(std::make_unique<ShadowPass>(device, *layout, *pipeline));
}

}  // namespace quarn::engine::render
