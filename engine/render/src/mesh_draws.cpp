/*
 * Records a list of draw batches as instanced, indexed draws, binding state again only where it
 * differs from the previous draw. The order of the list is kept, which blended batches depend on.
 * The scene's pipelines must exist before recording, because a batch without one is passed over.
 */
#include "mesh_draws.hpp"

#include <array>

namespace quarn::engine::render {

void bind_mesh(const FrameContext& frame, const MeshSlot& mesh) {
  std::array<VkBuffer, 2> buffers{mesh.vertices.buffer, frame.instances};
  std::array<VkDeviceSize, 2> offsets{0, 0};
  vkCmdBindVertexBuffers(frame.cmd, 0, 2, buffers.data(), offsets.data());
  vkCmdBindIndexBuffer(frame.cmd, mesh.indices.buffer, 0, VK_INDEX_TYPE_UINT32);
}

void draw_batches(FrameContext& frame, std::span<const DrawBatch> batches) {
  VkCommandBuffer cmd = frame.cmd;
  // Tracking starts empty on each call, so nothing is assumed about what earlier passes left
  // bound.
  VkPipeline bound_pipeline = VK_NULL_HANDLE;
  VkPipelineLayout bound_layout = VK_NULL_HANDLE;
  MaterialId bound_material;
  MeshId bound_mesh;
  // One variant, picked from the frame's lights, serves the whole list.
  const std::uint32_t variant = light_variant(frame.lights);
  for (const DrawBatch& b : batches) {
    const MaterialSlot& mat = frame.materials[b.material.index];
    const MeshSlot& mesh = frame.meshes[b.mesh.index];
    const VkPipeline pipeline = b.opaque_part ? mat.opaque_part[variant] : mat.pipelines[variant];
    // Made by prepare_pipelines before recording; missing only where it could not be made.
    if (mesh.topology != Topology::Triangles || pipeline == VK_NULL_HANDLE) continue;
    if (pipeline != bound_pipeline) {
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      bound_pipeline = pipeline;
    }
    if (mat.layout != bound_layout) {
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, mat.layout, 0, 1, &frame.view_set, 0, nullptr);
      bound_layout = mat.layout;
      // Forgetting the material makes the next test bind set 1 again, this time with the new
      // layout.
      bound_material = MaterialId{};
    }
    if (b.material != bound_material) {
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, mat.layout, 1, 1, &mat.set.sets[frame.slot], 0,
                              nullptr);
      bound_material = b.material;
    }
    if (b.mesh != bound_mesh) {
      bind_mesh(frame, mesh);
      bound_mesh = b.mesh;
    }
    // The instance buffer is bound from its start, so first_instance alone selects the batch's
    // transforms.
    vkCmdDrawIndexed(cmd, mesh.index_count, b.instance_count, 0, 0, b.first_instance);
    ++frame.stats.draw_calls;
    frame.stats.instances_drawn += b.instance_count;
  }
}

}  // namespace quarn::engine::render
