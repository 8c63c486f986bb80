// Particle effects: each instance's ring of particles lives in a GPU buffer of
// this pass; every frame a compute dispatch spawns and moves them, then the
// pass draws them as camera-facing billboards into the HDR image, tested
// against the scene's depth and alpha-blended, after the transparent meshes.
// Rings of instances that a frame no longer names are dropped.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "pass_recording.hpp"
#include "passes/compute_support.hpp"
#include "passes/passes.hpp"
#include "pipelines.hpp"

namespace quarn::engine::render {

namespace {

// Keeps particle state on the GPU, in one ring buffer per effect instance, and sends only push
// constants from the CPU. setup finds or makes each instance's ring, fills a Work entry with its
// descriptor set and constants, and drops the rings this frame did not name. record then zeroes
// new rings, dispatches the simulation and draws every slot of each ring as an instanced quad,
// with barriers between the steps. It depends on setup having run for the same frame, as the Work
// entries point into rings_.
struct SimPush {
  glm::vec4 emitter_dt;
  glm::vec4 accel_drag;
  glm::vec4 motion;
  glm::vec4 life;
  glm::uvec4 ring;
};

// The vertex shader's constants for one instance. sizes holds the start size, the end size and, in
// z, how many of the keys are filled.
struct DrawPush {
  glm::vec4 anchor;
  glm::vec4 sizes;
  glm::vec4 keys[kMaxGradientKeys];
};
// The first two vectors take 32 bytes, which leaves 96, room for at most 6 gradient keys of 16
// bytes.
static_assert(sizeof(DrawPush) <= 128, "push constants beyond the guaranteed 128 bytes");

constexpr std::uint32_t kGroupSize = 64;  // particles.comp's local size
// The size of one ring slot, which has to match the shader's particle: a capacity of 1000 makes a
// buffer of 32000 bytes.
constexpr std::uint32_t kParticleBytes = 32;
// The position in this array is the binding number, both in the set layout and in write_set, so
// the order has to stay in step with the shader.
constexpr std::array<VkDescriptorType, 3> kBindings{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                                                    VK_DESCRIPTOR_TYPE_SAMPLER};
// What one set takes from a pool; it has to count the same descriptors as kBindings.
constexpr std::array<VkDescriptorPoolSize, 3> kPerSet{{{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
                                                       {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
                                                       {VK_DESCRIPTOR_TYPE_SAMPLER, 1}}};

class ParticlesPass final : public FramePass {
 public:
  ParticlesPass(RenderDevice& device, VkDescriptorSetLayout set_layout, VkPipelineLayout sim_layout,
                VkPipeline sim, VkPipelineLayout draw_layout, VkPipeline draw)
      : device_(device), set_layout_(set_layout), sim_layout_(sim_layout), sim_(sim), draw_layout_(draw_layout),
        draw_(draw), pools_(device.device(), kPerSet) {}
  ~ParticlesPass() override {
    vkDestroyPipeline(device_.device(), sim_, nullptr);
    vkDestroyPipeline(device_.device(), draw_, nullptr);
    vkDestroyDescriptorSetLayout(device_.device(), set_layout_, nullptr);
    for (auto& [id, ring] : rings_) destroy_buffer(device_.gpu(), ring.buffer);
  }

  std::string_view name() const override { return "particles"; }
  // Also true while rings are left over, so that a frame without particles still reaches setup,
  // which drops them.
  bool runs(const FrameContext& frame) const override { return !frame.scene.particles.empty() || !rings_.empty(); }

  Status setup(FrameContext& frame, PassImages& images) override {
    work_.clear();
    // A new stamp each frame: a ring whose seen still differs after the loop was not named by this
    // frame.
    ++generation_;
    const auto& draws = frame.scene.particles;
    if (auto s = pools_.begin(frame.slot, static_cast<std::uint32_t>(draws.size())); !s) return s;
    for (const ParticleDraw& d : draws) {
      const ParticleEffectDesc& e = d.effect;
      // At least 1, because the capacity is a divisor below and a buffer may not have size zero.
      const std::uint32_t capacity = std::clamp<std::uint32_t>(e.capacity, 1, kMaxParticleCapacity);
      Ring& ring = rings_[d.instance];
      // A new instance has no buffer yet. A changed capacity also starts an empty ring, so the
      // particles of the old one are lost.
      if (!ring.buffer.buffer || ring.capacity != capacity) {
        if (ring.buffer.buffer) bury(ring.buffer);
        // The transfer usage is for the fill that zeroes the ring in record.
        auto buf = create_buffer(device_.gpu(), VkDeviceSize(capacity) * kParticleBytes,
                                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, false);
        if (!buf) return std::move(buf).error();
        ring = Ring{*buf, capacity, d.emitter, true, 0};
      }
      ring.seen = generation_;
      auto set = pools_.allocate(frame.slot, set_layout_);
      if (!set) return std::move(set).error();
      write_set(frame, *set, ring, d.texture);

      Work w{&ring, *set, {}, {}};
      // Subtracted in double and only then narrowed. At 100000000 a float moves in steps of 8, but
      // an emitter 0.25 from its anchor still comes out as 0.25.
      const glm::vec3 emitter(d.emitter - ring.anchor);
      // One step can fill each slot only once: with a capacity of 100, a spawn of 250 becomes 100.
      const std::uint32_t spawn = std::min(d.spawn, capacity);
      // A NaN or infinite step would get into the stored particles and stay there from frame to
      // frame, so it counts as no time passing.
      const float dt = std::isfinite(d.dt) ? std::max(d.dt, 0.0f) : 0.0f;
      w.sim.emitter_dt = glm::vec4(emitter, dt);
      w.sim.accel_drag = glm::vec4(e.acceleration, e.drag);
      w.sim.motion = glm::vec4(e.speed, e.spread, e.spawn_radius, e.velocity == ParticleEffectDesc::Velocity::Burst ? 1 : 0);
      w.sim.life = glm::vec4(e.lifetime, e.lifetime_min, e.lifetime_max, 0.0f);
      // The first slot to fill comes from the running count: 250 born in a ring of 100 gives slot
      // 50. The remainder is taken before narrowing to 32 bits, so a large count does not shift
      // it.
      w.sim.ring = glm::uvec4(static_cast<std::uint32_t>(d.born % capacity), spawn, capacity,
                              static_cast<std::uint32_t>(d.born));
      const std::size_t keys = std::min(e.gradient.size(), kMaxGradientKeys);
      // Simulated positions are relative to the ring's anchor; this offset takes them to the
      // draw's origin, again subtracted in double first.
      w.draw.anchor = glm::vec4(glm::vec3(ring.anchor - d.origin), 0.0f);
      w.draw.sizes = glm::vec4(e.size_start, e.size_end, float(keys), 0.0f);
      for (std::size_t k = 0; k < keys; ++k) w.draw.keys[k] = e.gradient[k];
      // Without a gradient the shader gets one opaque white key, so its key count is never 0.
      if (keys == 0) {
        w.draw.keys[0] = glm::vec4(1.0f);
        w.draw.sizes.z = 1.0f;
      }
      work_.push_back(w);
    }
    // Rings of instances this frame did not name go.
    for (auto it = rings_.begin(); it != rings_.end();) {
      if (it->second.seen != generation_) {
        bury(it->second.buffer);
        it = rings_.erase(it);
      } else {
        ++it;
      }
    }
    if (work_.empty()) return core::ok();
    images.render_to_hdr();
    images.render_to(frame.targets.depth);
    images.sample_view_set(frame);
    return core::ok();
  }

  void record(FrameContext& frame) override {
    if (work_.empty()) return;
    VkCommandBuffer cmd = frame.cmd;
    bool cleared = false;
    // New memory has undefined contents, so each new ring is zeroed once, ahead of the barrier
    // that makes the fill visible to the simulation.
    for (const Work& w : work_) {
      if (!w.ring->fresh) continue;
      vkCmdFillBuffer(cmd, w.ring->buffer.buffer, 0, VK_WHOLE_SIZE, 0);
      w.ring->fresh = false;
      cleared = true;
    }
    VkMemoryBarrier before{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    before.srcAccessMask = cleared ? VK_ACCESS_TRANSFER_WRITE_BIT : 0;
    before.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    // Waits for the fills and also for vertex shaders of earlier draws still reading these rings.
    // Those were reads, so waiting is enough and they need no access mask.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &before, 0, nullptr, 0, nullptr);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, sim_);
    for (const Work& w : work_) {
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, sim_layout_, 0, 1, &w.set, 0, nullptr);
      vkCmdPushConstants(cmd, sim_layout_, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(SimPush), &w.sim);
      // Rounded up so that the last slots are covered: 100 particles take 2 groups, or 128
      // invocations. ring.z gives the shader the true capacity.
      vkCmdDispatch(cmd, (w.ring->capacity + kGroupSize - 1) / kGroupSize, 1, 1);
    }
    // The draws read what the dispatches wrote. Dispatches are not allowed inside rendering, so
    // all of them come before begin_rendering.
    VkMemoryBarrier moved{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    moved.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    moved.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, 0, 1, &moved,
                         0, nullptr, 0, nullptr);

    Attachment color{frame.hdr().view, VK_ATTACHMENT_LOAD_OP_LOAD};
    Attachment depth{frame.targets.depth.view, VK_ATTACHMENT_LOAD_OP_LOAD};
    begin_rendering(frame, frame.extent, &color, &depth, true);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, draw_);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, draw_layout_, 0, 1, &frame.view_set, 0, nullptr);
    for (const Work& w : work_) {
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, draw_layout_, 1, 1, &w.set, 0, nullptr);
      vkCmdPushConstants(cmd, draw_layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(DrawPush), &w.draw);
      // Six vertices without a vertex buffer make the quad, one instance per slot. The whole ring
      // is drawn, since the CPU keeps no count of live particles.
      vkCmdDraw(cmd, 6, w.ring->capacity, 0, 0);
      ++frame.stats.draw_calls;
    }
    end_rendering(frame);
  }

 private:
  struct Ring {
    GpuBuffer buffer;
    std::uint32_t capacity = 0;
    glm::dvec3 anchor{0.0};  // the emitter's position when the ring was made
    bool fresh = true;       // to be zeroed (all slots empty) before its first use
    std::uint64_t seen = 0;
  };
  struct Work {
    // Stays valid as rings_ grows, because an unordered_map does not move its elements; setup
    // erases only rings that have no Work this frame.
    Ring* ring;
    VkDescriptorSet set;
    SimPush sim;
    DrawPush draw;
  };

  // Hands the destruction to the device instead of doing it at once, since a frame in flight may
  // still use the buffer.
  void bury(GpuBuffer buffer) {
    device_.bury([this, buffer]() mutable { destroy_buffer(device_.gpu(), buffer); });
  }

  void write_set(const FrameContext& frame, VkDescriptorSet set, const Ring& ring, ImageId texture) {
    // A texture that is out of range or no longer live is replaced by the white image, so the set
    // is complete either way.
    const bool has = texture.index < frame.images.size() && frame.images[texture.index].live;
    const ImageSlot& img = frame.images[has ? texture.index : frame.white.index];
    VkDescriptorBufferInfo buffer{ring.buffer.buffer, 0, VK_WHOLE_SIZE};
    VkDescriptorImageInfo image{VK_NULL_HANDLE, img.image.view, layout_of(ImageUse::Sampled)};
    VkDescriptorImageInfo sampler{img.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    std::array<VkWriteDescriptorSet, 3> w{};
    for (std::uint32_t b = 0; b < 3; ++b) {
      w[b] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w[b].dstSet = set;
      w[b].dstBinding = b;
      w[b].descriptorCount = 1;
      w[b].descriptorType = kBindings[b];
    }
    w[0].pBufferInfo = &buffer;
    w[1].pImageInfo = &image;
    w[2].pImageInfo = &sampler;
    vkUpdateDescriptorSets(device_.device(), 3, w.data(), 0, nullptr);
  }

  RenderDevice& device_;
  VkDescriptorSetLayout set_layout_;
  VkPipelineLayout sim_layout_;
  VkPipeline sim_;
  VkPipelineLayout draw_layout_;
  VkPipeline draw_;
  FrameDescriptorPools pools_;
  std::unordered_map<std::uint64_t, Ring> rings_;
  std::uint64_t generation_ = 0;
  std::vector<Work> work_;
};

}  // namespace

MadePass make_particles_pass(RenderDevice& device) {
  auto set_layout = create_set_layout(device.device(), kBindings,
                                      VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
  if (!set_layout) return std::move(set_layout).error();
  // Until the pass exists, the set layout has no owner, so each failure below has to destroy it
  // here.
  auto fail = [&](Error e) -> MadePass {
    vkDestroyDescriptorSetLayout(device.device(), *set_layout, nullptr);
    return e;
  };
  auto sim_layout = device.pipeline_layout(std::span(&*set_layout, 1), sizeof(SimPush), VK_SHADER_STAGE_COMPUTE_BIT);
  if (!sim_layout) return fail(std::move(sim_layout).error());
  // The simulation has the particle set at 0, the draw at 1 behind the view set. Both use the same
  // layout, so one descriptor set serves both.
  const std::array<VkDescriptorSetLayout, 2> sets{device.view_layout(), *set_layout};
  auto draw_layout = device.pipeline_layout(sets, sizeof(DrawPush), VK_SHADER_STAGE_VERTEX_BIT);
  if (!draw_layout) return fail(std::move(draw_layout).error());
  auto sim = create_compute_pipeline(device, "shaders/particles.wgsl", *sim_layout);
  if (!sim) return fail(std::move(sim).error());
  PipelineDesc d;
  d.vertex = device.shaders().find("shaders/particles.wgsl", ShaderStage::Vertex);
  d.fragment = device.shaders().find("shaders/particles.wgsl", ShaderStage::Fragment);
  d.layout = *draw_layout;
  d.input = VertexInput::None;
  d.cull = VK_CULL_MODE_NONE;
  d.blend = Blend::Alpha;
  // Blended quads test against the scene's depth but do not write it, or a near one would cut out
  // those drawn after it.
  d.depth_write = false;
  d.color_format = kHdrFormat;
  d.depth_format = kDepthFormat;
  auto draw = create_pipeline(device.device(), d);
  if (!draw) {
    // fail knows only the set layout, so the compute pipeline made above goes separately.
    vkDestroyPipeline(device.device(), *sim, nullptr);
    return fail(std::move(draw).error());
  }
  return std::unique_ptr<FramePass>(
      std::make_unique<ParticlesPass>(device, *set_layout, *sim_layout, *sim, *draw_layout, *draw));
}

}  // namespace quarn::engine::render
