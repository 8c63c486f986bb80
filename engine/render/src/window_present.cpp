// A window written directly (a renderer on a CPU device): each frame copies
// its finished output into its slot's picture, and the newest picture whose
// frame is done is written into the window's own pixels at the start of a
// later frame, while the frame after it is still being drawn.

#include <thread>

#include "quarn/core/log.hpp"
#include "quarn/engine/window.hpp"
#include "renderer_impl.hpp"

namespace quarn::engine::render {

Status Renderer::Impl::record_picture(FrameSlot& f, GpuImage& output, std::uint64_t number) {
  WindowPicture& p = f.picture;
  const VkDeviceSize bytes = VkDeviceSize(output.extent.width) * output.extent.height * 4;
  // This slot's last picture was shown or dropped before the frame began.
  if (auto s = device->reserve(p.buffer, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT); !s) {
    return std::move(s).error().context("copying the frame for the window");
  }
  use_image(f.cmd, output, ImageUse::CopySource);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = output.extent;
  vkCmdCopyImageToBuffer(f.cmd, output.image, layout_of(ImageUse::CopySource), p.buffer.buffer, 1, &region);
  p.extent = {output.extent.width, output.extent.height};
  p.frame = number;
  return core::ok();
}

void Renderer::Impl::show_finished_picture() {
  WindowPicture* newest = nullptr;
  for (FrameSlot& f : frames) {
    if (!f.picture.waiting || vkGetFenceStatus(device->device(), f.fence) != VK_SUCCESS) continue;
    if (!newest || f.picture.frame > newest->frame) newest = &f.picture;
  }
  if (!newest) return;
  for (FrameSlot& f : frames) {
    if (f.picture.waiting && f.picture.frame <= newest->frame) f.picture.waiting = false;
  }
  const RawWindow raw{window};
  pacer.vsync = options.vsync;
  pacer.refresh_millihertz = window_refresh_millihertz(raw).value_or(PresentPacer::kDefaultRefreshMillihertz);
  if (const auto wait = pacer.wait(PresentPacer::Clock::now()); wait > PresentPacer::Clock::duration::zero()) {
    std::this_thread::sleep_for(wait);
  }
  const Status st = write_window_pixels(raw, {newest->extent.width, newest->extent.height}, newest->buffer.mapped(),
                                        std::size_t(newest->extent.width) * 4);
  pacer.shown(PresentPacer::Clock::now());
  // The frames go on (screenshots still read them); said once.
  if (!st && !picture_failure_reported) {
    picture_failure_reported = true;
    core::log("render")->error("immagine non mostrata nella finestra: {}", st.error().what());
  }
}

}  // namespace quarn::engine::render
