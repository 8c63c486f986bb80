/*
 * Copies the renderer's raw Vulkan handles, output format and frame count into one struct, and
 * keeps overlays by order number.
 */
#include "quarn/engine/render/vulkan_access.hpp"

#include "renderer_impl.hpp"

namespace quarn::engine::render {

VulkanHandles vulkan_handles(const Renderer& renderer) {
  const Renderer::Impl& r = renderer.impl();
  VulkanHandles h;
  const GpuContext& ctx = r.gpu();
  h.instance = ctx.instance;
  h.physical_device = ctx.physical;
  h.device = ctx.device;
  h.queue_family = ctx.queue_family;
  h.queue = ctx.queue;
  h.output_format = r.output_format();
  h.frames_in_flight = kFramesInFlight;
  h.cmd_begin_rendering = ctx.cmd_begin_rendering;
  h.cmd_end_rendering = ctx.cmd_end_rendering;
  return h;
}

void set_overlay(Renderer& renderer, int order, Overlay overlay) {
  Renderer::Impl& r = renderer.impl();
  // An empty overlay removes the entry at that order; a filled one replaces whatever was there.
  if (overlay) {
    r.overlays[order] = std::move(overlay);
  } else {
    r.overlays.erase(order);
  }
}

}  // namespace quarn::engine::render
