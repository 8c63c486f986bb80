#pragma once
// Low-level access for layers that draw with Vulkan themselves (the interface,
// developer GUIs): the device handles, and overlays recorded into every frame
// after the 3D image has reached the output (swapchain image or offscreen
// target). Render thread only, like the renderer.

#include <cstdint>
#include <functional>

#include <vulkan/vulkan.h>

namespace quarn::engine::render {

class Renderer;

struct VulkanHandles {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkQueue queue = VK_NULL_HANDLE;
  VkFormat output_format = VK_FORMAT_UNDEFINED;  // of the images overlays draw into
  std::uint32_t frames_in_flight = 0;
  PFN_vkCmdBeginRenderingKHR cmd_begin_rendering = nullptr;  // dynamic rendering (core 1.3 or the extension)
  PFN_vkCmdEndRenderingKHR cmd_end_rendering = nullptr;
};

VulkanHandles vulkan_handles(const Renderer& renderer);

// What an overlay records into. The output image is in
// VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL and must be left so.
struct OverlayContext {
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkExtent2D extent{};
  std::uint32_t frame_slot = 0;  // 0 .. frames_in_flight-1: which per-frame buffers are free to write
};
using Overlay = std::function<void(const OverlayContext&)>;

// Overlays run in ascending `order`; setting an order already used replaces
// that overlay, and an empty function removes it.
void set_overlay(Renderer& renderer, int order, Overlay overlay);

}  // namespace quarn::engine::render
