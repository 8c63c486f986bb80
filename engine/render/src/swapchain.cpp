/*
 * Opens a renderer on a window and makes the images it shows at the window's size. Creation takes
 * one of two paths: a swapchain, or targets alone when pictures are written straight into the
 * window's pixels. On the swapchain path a frame gets its image from acquire, which rebuilds the
 * swapchain once swapchain_stale is set and answers UINT32_MAX for a frame to skip. A rebuild
 * waits for the device first, because frames in flight may still use the old images and
 * semaphores.
 */
#include <algorithm>

#include "quarn/engine/window.hpp"
#include "renderer_impl.hpp"

namespace quarn::engine::render {

Result<std::unique_ptr<Renderer>> Renderer::create_for_window(SDL_Window* window, const RendererOptions& options,
                                                              ShaderLibrary shaders) {
  if (!window) return Error("no window to render to");
  const RawWindow raw{window};
  auto exts = vulkan_instance_extensions(raw);
  if (!exts) return std::move(exts).error().context("the window cannot use Vulkan");
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->window = window;
  GpuContextOptions co;
  co.validation = options.validation;
  // These point into the strings of `exts`, which has to outlive create_gpu_context.
  for (const std::string& e : *exts) co.instance_extensions.push_back(e.c_str());
  co.make_surface = [raw](VkInstance instance) -> Result<VkSurfaceKHR> {
    std::uint64_t surface = 0;
    if (auto s = create_vulkan_surface(raw, instance, &surface); !s) return std::move(s).error();
    return reinterpret_cast<VkSurfaceKHR>(surface);
  };
  auto ctx = create_gpu_context(co);
  if (!ctx) return std::move(ctx).error().context("starting the renderer");
  impl->device = std::make_unique<RenderDevice>(std::move(*ctx), std::move(shaders));
  GpuContext& gpu = impl->gpu();
  // The device type is known only now, after a surface was made. All three must hold: the option,
  // a CPU device, and window pixels that are available.
  impl->direct_present = options.direct_present && gpu.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU &&
                         window_pixels_available(raw);
  if (impl->direct_present) {
    vkDestroySurfaceKHR(gpu.instance, gpu.surface, nullptr);  // the window takes no swapchain now
    gpu.surface = VK_NULL_HANDLE;
  }
  if (auto s = impl->init(); !s) return std::move(s).error().context("starting the renderer");
  if (auto s = impl->direct_present ? impl->create_window_targets() : impl->create_swapchain(); !s) {
    return std::move(s).error().context("starting the renderer");
  }
  return std::unique_ptr<Renderer>(new Renderer(std::move(impl)));
}

Status Renderer::Impl::create_swapchain() {
  GpuContext& ctx = gpu();
  VkPhysicalDevice phys = ctx.physical;
  VkSurfaceCapabilitiesKHR caps;
  if (auto s = vk_check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(phys, ctx.surface, &caps),
                        "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
      !s) {
    return s;
  }
  std::uint32_t n = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(phys, ctx.surface, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(n);
  vkGetPhysicalDeviceSurfaceFormatsKHR(phys, ctx.surface, &n, formats.data());
  if (formats.empty()) return Error("the window surface offers no format");
  VkSurfaceFormatKHR format = formats[0];
  // An 8-bit sRGB format is preferred, in the surface's own order; without one the first format
  // offered stays.
  for (const auto& f : formats) {
    if ((f.format == VK_FORMAT_B8G8R8A8_SRGB || f.format == VK_FORMAT_R8G8B8A8_SRGB) &&
        f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      format = f;
      break;
    }
  }
  vkGetPhysicalDeviceSurfacePresentModesKHR(phys, ctx.surface, &n, nullptr);
  std::vector<VkPresentModeKHR> modes(n);
  vkGetPhysicalDeviceSurfacePresentModesKHR(phys, ctx.surface, &n, modes.data());
  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;  // always available
  if (!options.vsync) {
    // Mailbox is tried before immediate because it does not tear; with neither, FIFO stays even
    // though vsync is off.
    for (VkPresentModeKHR want : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}) {
      if (std::find(modes.begin(), modes.end(), want) != modes.end()) {
        mode = want;
        break;
      }
    }
  }
  VkExtent2D extent = caps.currentExtent;
  // UINT32_MAX means the surface takes its size from the swapchain, so the window's drawable size
  // is used, held to the surface's limits. Other values are used as they are.
  if (extent.width == UINT32_MAX) {
    const glm::uvec2 d = drawable_size(RawWindow{window});
    extent = {std::max(d.x, 1u), std::max(d.y, 1u)};
    extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
    extent.height = std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  }
  if (extent.width == 0 || extent.height == 0) return Error("the window has no area");
  // One more than the minimum, so that acquire waits less on the presentation engine. A maximum of
  // 0 means no limit: minimum 2, maximum 0 gives 3; minimum 3, maximum 3 stays at 3.
  std::uint32_t image_count = caps.minImageCount + 1;
  if (caps.maxImageCount > 0) image_count = std::min(image_count, caps.maxImageCount);

  VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = ctx.surface;
  ci.minImageCount = image_count;
  ci.imageFormat = format.format;
  ci.imageColorSpace = format.colorSpace;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  swapchain.copyable = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
  if (swapchain.copyable) ci.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  ci.presentMode = mode;
  ci.clipped = VK_TRUE;
  if (auto s = vk_check(vkCreateSwapchainKHR(ctx.device, &ci, nullptr, &swapchain.swapchain), "vkCreateSwapchainKHR");
      !s) {
    return s;
  }
  swapchain.format = format.format;
  swapchain.extent = extent;
  // The driver may make more images than asked for, so the count is read back.
  vkGetSwapchainImagesKHR(ctx.device, swapchain.swapchain, &n, nullptr);
  std::vector<VkImage> handles(n);
  vkGetSwapchainImagesKHR(ctx.device, swapchain.swapchain, &n, handles.data());
  for (VkImage img : handles) {
    // Added before its view exists: if a step below fails, destroy_swapchain still finds the
    // entry, and destroying a null view does nothing.
    GpuImage& image = swapchain.images.emplace_back();
    image.image = img;
    image.format = format.format;
    image.extent = {extent.width, extent.height, 1};
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = img;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format.format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (auto s = vk_check(vkCreateImageView(ctx.device, &vi, nullptr, &image.view), "vkCreateImageView"); !s) {
      return s;
    }
    VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore sem = VK_NULL_HANDLE;
    if (auto s = vk_check(vkCreateSemaphore(ctx.device, &sci, nullptr, &sem), "vkCreateSemaphore"); !s) return s;
    swapchain.rendered.push_back(sem);
  }
  // The targets follow the swapchain's extent, so the old ones go before new ones are made. A
  // rebuild that failed earlier leaves the flag set, so the next acquire tries again.
  destroy_targets();
  swapchain_stale = false;
  return create_targets(extent.width, extent.height);
}

Status Renderer::Impl::create_window_targets() {
  const glm::uvec2 d = drawable_size(RawWindow{window});
  if (d.x == 0 || d.y == 0) return Error("the window has no area");
  return create_targets(d.x, d.y);
}

// The device must be done with these objects. Resetting the struct empties the lists that
// create_swapchain appends to.
void Renderer::Impl::destroy_swapchain() {
  VkDevice dev = device->device();
  for (const GpuImage& image : swapchain.images) vkDestroyImageView(dev, image.view, nullptr);
  for (VkSemaphore s : swapchain.rendered) vkDestroySemaphore(dev, s, nullptr);
  if (swapchain.swapchain) vkDestroySwapchainKHR(dev, swapchain.swapchain, nullptr);
  swapchain = Swapchain{};
}

// The next swapchain image, or UINT32_MAX when the swapchain had to be rebuilt
// (the frame is then skipped).
Result<std::uint32_t> Renderer::Impl::acquire(FrameSlot& frame) {
  // The flag stays set while the window has no area, so the rebuild waits for the first acquire
  // that finds a size again.
  if (swapchain_stale) {
    const glm::uvec2 d = drawable_size(RawWindow{window});
    if (d.x == 0 || d.y == 0) return UINT32_MAX;  // minimised: draw nothing
    vkDeviceWaitIdle(device->device());
    destroy_swapchain();
    if (auto s = create_swapchain(); !s) return std::move(s).error().context("rebuilding the swapchain");
    return UINT32_MAX;
  }
  std::uint32_t index = 0;
  VkResult r = vkAcquireNextImageKHR(device->device(), swapchain.swapchain, UINT64_MAX, frame.acquired,
                                     VK_NULL_HANDLE, &index);
  // Out of date gives no image and leaves the semaphore unsignalled, so the frame can be dropped;
  // the next acquire rebuilds.
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    swapchain_stale = true;
    return UINT32_MAX;
  }
  // Suboptimal still hands over an image and signals the semaphore, so the frame goes on with it.
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return std::move(vk_check(r, "vkAcquireNextImageKHR")).error();
  // The presentation engine hands it over at colour output (the submit waits there).
  swapchain.images[index].use = ImageUse::Present;
  return index;
}

}  // namespace quarn::engine::render
