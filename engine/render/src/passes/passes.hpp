#pragma once
// The frame's passes, one file each; build_frame_graph (frame.cpp) lists them
// in the order they run. See frame_graph.hpp for what a pass may do.

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "frame_graph.hpp"
#include "pass_recording.hpp"
#include "quarn/engine/render/vulkan_access.hpp"

namespace quarn::engine::render {

using MadePass = Result<std::unique_ptr<FramePass>>;

// Poses skinned meshes (compute) before anything draws them.
MadePass make_skinning_pass(RenderDevice& device);
MadePass make_shadow_pass(RenderDevice& device);
MadePass make_opaque_pass();
MadePass make_debug_lines_pass(RenderDevice& device);
MadePass make_blend_pass();
// Moves the frame's particle effects (compute) and draws their billboards into the scene.
MadePass make_particles_pass(RenderDevice& device);
MadePass make_ssao_pass(RenderDevice& device);
MadePass make_taa_pass(RenderDevice& device);
// The renderer's post-process passes of one stage, in the order they were added.
MadePass make_custom_post_pass(PostStage stage, const std::vector<PostPassSlot>& passes);
MadePass make_bloom_pass(RenderDevice& device);
// Both copy the image entering tone mapping into the frame slot's buffer, when
// there is one (the one of them that tone-maps the frame).
MadePass make_tonemap_pass(RenderDevice& device, const std::array<GpuBuffer, kFramesInFlight>& hdr_readback);
MadePass make_fxaa_pass(RenderDevice& device);
MadePass make_output_pass(RenderDevice& device, const std::array<GpuBuffer, kFramesInFlight>& hdr_readback);
MadePass make_overlay_pass(const std::map<int, Overlay>& overlays);
// Work given as functions; it declares no images and brings those it uses
// to their uses itself (the renderer's further views).
using HookSetup = std::function<Status(FrameContext&)>;
using HookRecord = std::function<void(FrameContext&)>;
MadePass make_hook_pass(std::string_view name, HookSetup setup, HookRecord record);
// The game's interface, then the developer GUI, over the output (textures
// that are not live are drawn as `white` or skipped).
MadePass make_ui_pass(RenderDevice& device, const std::vector<ImageSlot>& images, ImageId white);
MadePass make_imgui_pass(RenderDevice& device, const std::vector<ImageSlot>& images, ImageId white);

// Bloom runs, and tone mapping adds it, for HDR cameras whose bloom has some intensity.
inline bool draws_bloom(const Camera& camera) {
  return camera.hdr && camera.bloom.has_value() && camera.bloom->intensity > 0.0f;
}

// The output pass tone-maps the image as it copies it, in place of the tone
// mapping pass, when nothing runs between the two: a camera without HDR (so
// without bloom and custom passes) and without FXAA.
inline bool output_tone_maps(const Camera& camera) { return !camera.hdr && !camera.fxaa; }

// Copies the current HDR image, as it enters tone mapping, into `readback`
// (the frame slot's buffer of Renderer::read_hdr) when there is one, and
// brings it back to be sampled.
void copy_for_read_hdr(FrameContext& frame, const GpuBuffer& readback);

// The levels of the frame's bloom chain that bloom draws.
inline std::uint32_t bloom_levels(const FrameContext& frame) {
  return std::min(frame.targets.bloom.mips,
                  bloom_mip_count(frame.extent.width, frame.extent.height, frame.camera().bloom->max_mip_dimension));
}

// One texel of an image of `extent` in uv units, as the passes' push constants carry it.
inline glm::vec4 texel(VkExtent2D extent) {
  return {1.0f / float(extent.width), 1.0f / float(extent.height), 0.0f, 0.0f};
}

}  // namespace quarn::engine::render
