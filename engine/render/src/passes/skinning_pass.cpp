// GPU skinning: poses the frame's skinned meshes (Scene::skins) before anything
// draws them, one compute dispatch per mesh, then makes the written vertices
// visible to the vertex stage of every later pass.
#include <cstring>
#include <vector>

#include "passes/compute_support.hpp"
#include "passes/passes.hpp"

namespace quarn::engine::render {

namespace {

// Pushed whole as the shader's push constants, so its layout must match the shader's block; pad
// brings it to 16 bytes.
struct SkinPush {
  std::uint32_t vertex_count;
  std::uint32_t first_joint;
  std::uint32_t joint_count;
  std::uint32_t pad;
};

constexpr std::uint32_t kGroupSize = 64;  // skinning.comp's local size
// In binding order: source vertices, skin influences, joint matrices, target vertices. The buffer
// list in setup must keep this order.
constexpr std::array<VkDescriptorType, 4> kBindings{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                                    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
// What one set takes from a pool; it has to agree with kBindings.
constexpr VkDescriptorPoolSize kPerSet{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4};

// setup checks the skins and turns the usable ones into dispatches_, which record then replays, so
// setup must run first in each frame.
class SkinningPass final : public FramePass {
 public:
  SkinningPass(RenderDevice& device, VkDescriptorSetLayout set_layout, VkPipelineLayout layout, VkPipeline pipeline)
      : device_(device), set_layout_(set_layout), layout_(layout), pipeline_(pipeline),
        pools_(device.device(), std::span(&kPerSet, 1)) {}
  ~SkinningPass() override {
    vkDestroyPipeline(device_.device(), pipeline_, nullptr);
    vkDestroyDescriptorSetLayout(device_.device(), set_layout_, nullptr);
    for (GpuBuffer& b : joints_) destroy_buffer(device_.gpu(), b);
  }

  std::string_view name() const override { return "skinning"; }
  bool runs(const FrameContext& frame) const override { return !frame.scene.skins.empty(); }

  Status setup(FrameContext& frame, PassImages&) override {
    dispatches_.clear();
    const Scene& scene = frame.scene;
    // One buffer per frame slot, so writing this frame's matrices does not overwrite those an
    // earlier frame's GPU work may still read.
    GpuBuffer& joints = joints_[frame.slot];
    // Room for at least one matrix, because Vulkan allows no buffer of size zero. Ten matrices
    // give 640 bytes; none gives 64, and the copy is then skipped.
    const VkDeviceSize bytes = std::max<std::size_t>(scene.joint_matrices.size(), 1) * sizeof(glm::mat4);
    // Must come before the sets are written, since they take the buffer handle as it stands after
    // this call.
    if (auto s = device_.reserve(joints, bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT); !s) return s;
    if (!scene.joint_matrices.empty()) std::memcpy(joints.mapped(), scene.joint_matrices.data(), bytes);
    // Asks for one set per skin, an upper bound, as skipped draws allocate none.
    if (auto s = pools_.begin(frame.slot, static_cast<std::uint32_t>(scene.skins.size())); !s) return s;
    for (const SkinDraw& d : scene.skins) {
      // Draws that name dead or unfit meshes, or joints past the list, are skipped.
      if (d.source.index >= frame.meshes.size() || d.target.index >= frame.meshes.size()) continue;
      const MeshSlot& src = frame.meshes[d.source.index];
      const MeshSlot& dst = frame.meshes[d.target.index];
      // The vertex counts must match because the source's count sizes both vertex ranges and the
      // dispatch. The joint sum is taken in 64 bits: 4294967295 + 2 would wrap to 1 in 32 bits and
      // pass the test.
      if (!src.live || !dst.live || !src.skin.buffer || dst.vertex_count != src.vertex_count || d.joint_count == 0 ||
          std::uint64_t(d.first_joint) + d.joint_count > scene.joint_matrices.size()) {
        continue;
      }
      auto set = pools_.allocate(frame.slot, set_layout_);
      if (!set) return std::move(set).error();
      const VkDeviceSize vbytes = VkDeviceSize(src.vertex_count) * sizeof(Vertex);
      const VkDescriptorBufferInfo buffers[] = {{src.vertices.buffer, 0, vbytes},
                                                {src.skin.buffer, 0, VkDeviceSize(src.vertex_count) * sizeof(SkinInfluence)},
                                                {joints.buffer, 0, VK_WHOLE_SIZE},
                                                {dst.vertices.buffer, 0, vbytes}};
      write_storage_set(device_.device(), *set, buffers);
      dispatches_.push_back({*set, {src.vertex_count, d.first_joint, d.joint_count, 0}});
    }
    return core::ok();
  }

  // The first barrier carries no memory barrier, because a write after a read needs only the order
  // of execution.
  void record(FrameContext& frame) override {
    if (dispatches_.empty()) return;
    // Earlier frames' vertex reads of the targets finish before they are rewritten.
    vkCmdPipelineBarrier(frame.cmd, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0,
                         nullptr, 0, nullptr, 0, nullptr);
    vkCmdBindPipeline(frame.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_);
    // No barrier separates the dispatches, so they may overlap on the GPU. A mesh written by one
    // must not be read or written by another in the same frame.
    for (const Dispatch& d : dispatches_) {
      vkCmdBindDescriptorSets(frame.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout_, 0, 1, &d.set, 0, nullptr);
      vkCmdPushConstants(frame.cmd, layout_, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(SkinPush), &d.push);
      // Rounds up so that a partly filled last group still runs: 130 vertices give 193 / 64 = 3
      // groups. Those are 192 invocations, 62 beyond the last vertex, and the pushed vertex_count
      // tells the shader where to stop.
      vkCmdDispatch(frame.cmd, (d.push.vertex_count + kGroupSize - 1) / kGroupSize, 1, 1);
    }
    // A global memory barrier names no buffer, so this one covers the targets of all dispatches.
    // It reaches only vertex attribute reads; another kind of read would need its own access and
    // stage.
    VkMemoryBarrier written{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    written.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    written.dstAccessMask = VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
    vkCmdPipelineBarrier(frame.cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, 0, 1,
                         &written, 0, nullptr, 0, nullptr);
  }

 private:
  struct Dispatch {
    VkDescriptorSet set;
    SkinPush push;
  };
  RenderDevice& device_;
  VkDescriptorSetLayout set_layout_;
  VkPipelineLayout layout_;
  VkPipeline pipeline_;
  FrameDescriptorPools pools_;
  std::array<GpuBuffer, kFramesInFlight> joints_;
  // Rebuilt by each setup; it holds sets from the current slot's pools, so it is valid only for
  // that frame.
  std::vector<Dispatch> dispatches_;
};

}  // namespace

// Until the pass is constructed, the set layout belongs to this function, so each later failure
// destroys it before returning. The pipeline layout is held by the device and is not destroyed
// here.
MadePass make_skinning_pass(RenderDevice& device) {
  auto set_layout = create_set_layout(device.device(), kBindings, VK_SHADER_STAGE_COMPUTE_BIT);
  if (!set_layout) return std::move(set_layout).error();
  auto layout = device.pipeline_layout(std::span(&*set_layout, 1), sizeof(SkinPush), VK_SHADER_STAGE_COMPUTE_BIT);
  if (!layout) {
    vkDestroyDescriptorSetLayout(device.device(), *set_layout, nullptr);
    return std::move(layout).error();
  }
  auto pipeline = create_compute_pipeline(device, "shaders/skinning.wgsl", *layout);
  if (!pipeline) {
    vkDestroyDescriptorSetLayout(device.device(), *set_layout, nullptr);
    return std::move(pipeline).error();
  }
  return std::unique_ptr<FramePass>(std::make_unique<SkinningPass>(device, *set_layout, *layout, *pipeline));
}

}  // namespace quarn::engine::render
