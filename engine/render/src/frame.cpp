/*
 * Draws one frame from start to finish. render() waits until the slot's last submission is done,
 * fits the shadow maps and bloom chain, acquires an image, builds the lights and then the draw
 * list, lets the graph set up its passes, writes the uniforms, records the commands and submits
 * them. The slot's fence guards everything the slot owns, so nothing of the slot may be written
 * before the wait. Frame number and slot follow the count of submitted frames, so a frame given up
 * early is tried again under the same number.
 */
#include <cstring>

#include "passes/passes.hpp"
#include "renderer_impl.hpp"

namespace quarn::engine::render {

// The frame, pass by pass, in the order they run. A new pass adds its file
// under passes/, its factory to passes.hpp and one line here.
Status Renderer::Impl::build_frame_graph() {
  MadePass passes[] = {
      make_skinning_pass(*device),
      make_shadow_pass(*device),
      make_opaque_pass(),
      make_debug_lines_pass(*device),
      make_blend_pass(),
      make_particles_pass(*device),
      make_ssao_pass(*device),
      make_taa_pass(*device),
      make_custom_post_pass(PostStage::BeforeBloom, post_passes),
      make_bloom_pass(*device),
      make_tonemap_pass(*device, hdr_readback),
      make_custom_post_pass(PostStage::AfterToneMapping, post_passes),
      make_fxaa_pass(*device),
      make_output_pass(*device, hdr_readback),
      make_hook_pass(
          "views", [this](FrameContext& f) { return setup_extra_views(f); },
          [this](FrameContext& f) { record_extra_views(f); }),
      make_ui_pass(*device, images, white),
      make_imgui_pass(*device, images, white),
      make_overlay_pass(overlays),
  };
  for (MadePass& pass : passes) {
    // The first factory that fails ends the loop; its error gets context and the passes after it
    // are not added.
    if (!pass) return std::move(pass).error().context("creating the frame's passes");
    graph.add(std::move(*pass));
  }
  return core::ok();
}

Status Renderer::Impl::render(const Scene& scene) {
  const std::uint64_t number = device->frames_submitted();
  // With two slots, frames 4, 5 and 6 would use slots 0, 1 and 0. The number only moves on when a
  // frame is submitted, so an abandoned frame does not use up a slot.
  const std::uint32_t slot = static_cast<std::uint32_t>(number % kFramesInFlight);
  FrameSlot& f = frames[slot];
  // After this wait the GPU no longer reads the slot's command buffer, uniform buffers or instance
  // buffer, so all of them may be rewritten below. If the last attempt was given up before
  // submit(), the fence is still signalled and the wait returns at once.
  if (auto s = vk_check(vkWaitForFences(device->device(), 1, &f.fence, VK_TRUE, UINT64_MAX), "vkWaitForFences"); !s) {
    return s;
  }
  device->collect_garbage();
  // This slot's frame is done, and maybe the one after it: the newest is shown
  // while this frame is recorded and the one before it is still drawn.
  if (direct_present) show_finished_picture();
  // The extra views share the shadow maps with the main scene, so the maps must cover what any of
  // them needs. If the scene needs only cascades and one view needs only point shadows, both flags
  // end up true.
  ShadowMapsUsed maps = shadow_maps_used(scene);
  for (const Scene& view : frame_views) {
    const ShadowMapsUsed more = shadow_maps_used(view);
    maps = {maps.cascades || more.cascades, maps.points || more.points};
  }
  // Both fits come before acquire(), so an error here returns without holding a swapchain image.
  if (auto s = fit_shadow_maps(maps); !s) return s;
  if (auto s = fit_bloom_chain(targets, graph, draws_bloom(scene.camera)); !s) return s;
  std::uint32_t image_index = 0;
  if (uses_swapchain()) {
    auto idx = acquire(f);
    if (!idx) return std::move(idx).error();
    if (*idx == UINT32_MAX) return core::ok();  // swapchain rebuilt; skip this frame
    image_index = *idx;
  }

  // What the frame draws, and the CPU side of its passes.
  const VkExtent2D extent = targets.extent;
  const float aspect = float(extent.width) / float(extent.height);
  // The lights come first because the draw list takes its shadow flag and caster distance from
  // them, and the pipeline variant is chosen from them too.
  const FrameLights lights = frame_lights(scene, aspect, options.shadow_map_size);
  DrawListOptions dlo;
  dlo.batching = options.batching;
  dlo.shadows = lights.shadows;
  dlo.shadow_distance = lights.shadow_distance;
  build_draw_list(scene, aspect, mesh_info, material_info, dlo, scratch, draw_list);
  last_variant = light_variant(lights);
  prepare_pipelines(draw_list, last_variant);
  // Cleared before graph.setup(), which counts the running passes into the same object through
  // frame.stats.
  stats = FrameStats{};
  stats.instances_culled = draw_list.culled;
  stats.instances_unmatched = draw_list.unmatched;
  sync_binding_sets(slot);
  if (!draw_list.transforms.empty()) {
    VkDeviceSize bytes = draw_list.transforms.size() * sizeof(glm::mat4);
    // reserve() may replace the buffer, so the mapped pointer here and the handle given to
    // FrameContext are both read after it. A mat4 takes 64 bytes, so 1000 transforms need 64000.
    // An empty list leaves f.instances as it was.
    if (auto s = device->reserve(f.instances, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT); !s) return s;
    std::memcpy(f.instances.mapped(), draw_list.transforms.data(), bytes);
  }
  // Most members are references, so passes see and change the renderer's own state, such as the
  // tracked use of each target. hdr_current starts at 0 in each frame and jitter starts empty
  // until a pass sets it.
  FrameContext frame{.gpu = gpu(),
                     .scene = scene,
                     .number = number,
                     .slot = slot,
                     .extent = extent,
                     .cmd = f.cmd,
                     .targets = targets,
                     .hdr_current = 0,
                     .output = uses_swapchain() ? swapchain.images[image_index] : targets.offscreen,
                     .output_area = {{0, 0}, extent},
                     .shadows = shadows,
                     .view_set = f.view_set,
                     .lights = lights,
                     .draws = draw_list,
                     .meshes = meshes,
                     .materials = materials,
                     .images = images,
                     .white = white,
                     .instances = f.instances.buffer,
                     .jitter = std::nullopt,
                     .stats = stats};
  if (auto s = graph.setup(frame); !s) return s;
  // Must follow graph.setup(), where a pass may set frame.jitter. The call also replaces
  // prev_view_proj with this frame's matrix, so calling it twice in a frame would lose the
  // previous one.
  const gpu::ViewUniform view = view_uniform(scene.camera, {extent.width, extent.height}, frame.jitter,
                                             prev_view_proj, scene.origin, scene.time);
  std::memcpy(f.view_ubo.mapped(), &view, sizeof(view));
  std::memcpy(f.lights_ubo.mapped(), &lights.uniform, sizeof(lights.uniform));

  // Recording.
  vkResetCommandBuffer(f.cmd, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(f.cmd, &bi);
  graph.record(frame);
  // Captures are recorded after all passes, so they copy the finished picture, and before the last
  // transition of the output below.
  if (auto s = record_captures(f.cmd, frame.output, number); !s) return s;
  if (window && capture_requested && window_copyable()) {
    if (auto s = copy_window_image(f.cmd, frame.output); !s) return s;
  }
  if (direct_present) {
    if (auto s = record_picture(f, frame.output, number); !s) return s;
  } else {
    // The copies above may have left the output as a copy source. Presentation needs the present
    // layout, so this has to be the last use recorded.
    use_image(f.cmd, frame.output, window ? ImageUse::Present : ImageUse::CopySource);
  }
  vkEndCommandBuffer(f.cmd);

  if (auto s = submit(f, image_index); !s) return s;
  // Set only after a successful submit, so an abandoned frame is not marked as a waiting picture.
  if (direct_present) f.picture.waiting = true;
  hdr_captured = hdr_readback[slot].buffer != VK_NULL_HANDLE;
  return core::ok();
}

Status Renderer::Impl::copy_window_image(VkCommandBuffer cmd, GpuImage& image) {
  // Four bytes a pixel, rows tightly packed: 1920 x 1080 gives 8294400 bytes. The cast comes first
  // so that the product is computed in 64 bits.
  const VkDeviceSize size = VkDeviceSize(image.extent.width) * image.extent.height * 4;
  // One buffer serves all slots and is kept while the size matches, hence the wait for the device
  // before it is replaced.
  if (capture.buffer == VK_NULL_HANDLE || capture.size != size) {
    if (capture.buffer != VK_NULL_HANDLE) vkDeviceWaitIdle(device->device());  // an earlier frame may still copy into it
    destroy_buffer(gpu(), capture);
    auto buf = create_buffer(gpu(), size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
    if (!buf) return std::move(buf).error().context("taking a screenshot");
    capture = *buf;
  }
  use_image(cmd, image, ImageUse::CopySource);
  // bufferRowLength and bufferImageHeight stay zero, which tells Vulkan that the rows are packed
  // without padding, as the size above assumes.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = image.extent;
  vkCmdCopyImageToBuffer(cmd, image.image, layout_of(ImageUse::CopySource), capture.buffer, 1, &region);
  capture_extent = {image.extent.width, image.extent.height};
  capture_format = image.format;
  // The flags change once the copy is recorded; the pixels are in the buffer only after the GPU
  // has run this frame.
  capture_requested = false;
  captured = true;
  return core::ok();
}

Status Renderer::Impl::record_captures(VkCommandBuffer cmd, GpuImage& window_image, std::uint64_t frame) {
  for (CaptureJob& job : captures) {
    // Each job is handled once. A failure is stored in the job itself, so one bad job stops
    // neither the others nor the frame, and the function returns ok.
    if (job.recorded || job.error) continue;
    GpuImage* source = &window_image;
    if (job.image) {
      const std::uint32_t i = job.image->index;
      // The bounds check must come first, since the other two tests index the array.
      if (i >= images.size() || !images[i].live || !images[i].render_target) {
        job.error = Error("the image to capture is not a render target");
        continue;
      }
      source = &images[i].image;
    } else if (window && !window_copyable()) {
      job.error = Error("this window's images cannot be copied");
      continue;
    }
    const VkDeviceSize size = VkDeviceSize(source->extent.width) * source->extent.height * 4;
    auto buf = create_buffer(gpu(), size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
    if (!buf) {
      job.error = std::move(buf).error().context("taking a screenshot");
      continue;
    }
    // use_image() overwrites the tracked use, so the old one is saved for the transition back.
    const ImageUse back = source->use;
    use_image(cmd, *source, ImageUse::CopySource);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = source->extent;
    vkCmdCopyImageToBuffer(cmd, source->image, layout_of(ImageUse::CopySource), buf->buffer, 1, &region);
    // A render target returns to its former use; one never used has no layout to return to and
    // becomes sampled. The window image is left as it is, because render() moves it on afterwards.
    if (job.image) use_image(cmd, *source, back == ImageUse::None ? ImageUse::Sampled : back);
    job.buffer = *buf;
    job.extent = {source->extent.width, source->extent.height};
    job.format = source->format;
    job.frame = frame;
    job.recorded = true;
  }
  return core::ok();
}

// Submits the slot's recorded frame and, with a swapchain, presents it.
Status Renderer::Impl::submit(FrameSlot& f, std::uint32_t image_index) {
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  // Only colour output waits for the acquired image; earlier stages such as vertex work may start
  // before it is available.
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &f.cmd;
  if (uses_swapchain()) {
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &f.acquired;
    si.pWaitDstStageMask = &wait_stage;
    si.signalSemaphoreCount = 1;
    // This semaphore belongs to the image, not the slot: presentation may still be waiting on it
    // when the slot's fence has signalled.
    si.pSignalSemaphores = &swapchain.rendered[image_index];
  }
  // Reset only now: a frame given up before this point leaves the fence signalled.
  vkResetFences(device->device(), 1, &f.fence);
  if (auto s = vk_check(vkQueueSubmit(gpu().queue, 1, &si, f.fence), "vkQueueSubmit"); !s) return s;
  // Counted before presenting, because the GPU work is queued under this slot's fence whatever the
  // present call returns.
  device->frame_submitted();
  if (!uses_swapchain()) return core::ok();
  VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &swapchain.rendered[image_index];
  pi.swapchainCount = 1;
  pi.pSwapchains = &swapchain.swapchain;
  pi.pImageIndices = &image_index;
  VkResult r = vkQueuePresentKHR(gpu().queue, &pi);
  // The frame was submitted in either case, so a swapchain that no longer fits the window is only
  // marked stale and not reported as an error.
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
    swapchain_stale = true;
    return core::ok();
  }
  return vk_check(r, "vkQueuePresentKHR");
}

}  // namespace quarn::engine::render
