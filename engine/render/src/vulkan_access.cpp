#include "quarn/engine/render/vulkan_access.hpp"

#include "renderer_impl.hpp"

namespace quarn::engine::render {

VulkanHandles vulkan_handles(const Renderer& renderer) {
  const Renderer::Impl& r = renderer.impl();
  VulkanHandles h;
  h.instance = r.ctx->instance;
  h.physical_device = r.ctx->physical;
  h.device = r.ctx->device;
  h.queue_family = r.ctx->queue_family;
  h.queue = r.ctx->queue;
  h.output_format = r.blit_format;
  h.frames_in_flight = kFramesInFlight;
  h.cmd_begin_rendering = r.ctx->cmd_begin_rendering;
  h.cmd_end_rendering = r.ctx->cmd_end_rendering;
  return h;
}

void set_overlay(Renderer& renderer, int order, Overlay overlay) {
  Renderer::Impl& r = renderer.impl();
  if (overlay) {
    r.overlays[order] = std::move(overlay);
  } else {
    r.overlays.erase(order);
  }
}

}  // namespace quarn::engine::render
