// The views after a frame's first: render targets and rectangles of the
// window, each drawn through passes and images of its own between the first
// view's output and the layers drawn over the window.
#include <cstring>

#include "passes/passes.hpp"
#include "renderer_impl.hpp"

namespace quarn::engine::render {

namespace {

// Views not drawn for this many frames are let go.
constexpr std::uint64_t kIdleFrames = 600;


}  // namespace

// The passes of a further view: the scene, its effects and the output; the
// skinning, particle and custom post-process passes and the layers over the
// window belong to the first view.
Status Renderer::Impl::build_view_graph(ExtraView& view) {
  MadePass passes[] = {
      make_shadow_pass(*device),  make_opaque_pass(),          make_debug_lines_pass(*device),
      make_blend_pass(),          make_ssao_pass(*device),     make_taa_pass(*device),
      make_bloom_pass(*device),   make_tonemap_pass(*device, view.no_readback),
      make_fxaa_pass(*device),    make_output_pass(*device, view.no_readback),
  };
  // Passes join the graph in array order. On a failure the graph stays partly filled, and
  // extra_view then gives up the whole view.
  for (MadePass& pass : passes) {
    if (!pass) return std::move(pass).error().context("creating a view's passes");
    view.graph.add(std::move(*pass));
  }
  return core::ok();
}

// Finds the view kept for this target or window rectangle, or makes one, then fits its images to
// the extent and format. The pointer stays good while other views come and go, because extra_views
// owns each view through a unique_ptr; it ends when the view is evicted.
Result<ExtraView*> Renderer::Impl::extra_view(std::optional<ImageId> target, std::size_t window_index,
                                              VkExtent2D extent, VkFormat format) {
  ExtraView* view = nullptr;
  for (auto& v : extra_views) {
    // A target view is matched by image index alone, a window view by its place among the window
    // views. A view into image 3 never matches window view 3, since that one has no target.
    const bool same = target ? (v->target && v->target->index == target->index)
                             : (!v->target && v->window_index == window_index);
    if (same) view = v.get();
  }
  if (!view) {
    auto fresh = std::make_unique<ExtraView>();
    fresh->target = target;
    fresh->window_index = window_index;
    // Each frame slot has its own buffers and set, so writing this frame's uniforms leaves those
    // of the other frames in flight alone.
    for (ViewSlot& s : fresh->slots) {
      auto view_ubo = create_buffer(gpu(), sizeof(gpu::ViewUniform), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, true);
      if (!view_ubo) return std::move(view_ubo).error();
      s.view_ubo = *view_ubo;
      auto lights_ubo = create_buffer(gpu(), sizeof(gpu::LightsUniform), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, true);
      if (!lights_ubo) {
        // The view is not in extra_views yet, so eviction would never find what it holds.
        destroy_extra_view(*fresh);
        return std::move(lights_ubo).error();
      }
      s.lights_ubo = *lights_ubo;
      auto set = device->allocate_set(device->view_layout());
      if (!set) {
        destroy_extra_view(*fresh);
        return std::move(set).error();
      }
      s.view_set = *set;
      // write_view_sets runs when a shadow map changes size and reaches only views already in
      // extra_views, so a new set needs its first write here.
      write_view_set(s.view_set, s.view_ubo, s.lights_ubo);
    }
    if (auto s = build_view_graph(*fresh); !s) {
      destroy_extra_view(*fresh);
      return std::move(s).error();
    }
    view = extra_views.emplace_back(std::move(fresh)).get();
  }
  const VkExtent2D have = view->targets.extent;
  if (have.width != extent.width || have.height != extent.height || view->targets.output_format != format) {
    // Its images may be in use by frames in flight.
    vkDeviceWaitIdle(device->device());
    destroy_frame_images(view->targets);
    // No offscreen image: the view's output is the window's or a render target's, handed over in
    // its FrameContext.
    if (auto s = create_frame_images(view->targets, extent.width, extent.height, format, false); !s) return s.error();
    if (auto s = view->graph.resize(view->targets); !s) return s.error();
  }
  return view;
}

// The device must be done with the view. Eviction waits for that; a view that failed while being
// made was never drawn.
void Renderer::Impl::destroy_extra_view(ExtraView& view) {
  destroy_frame_images(view.targets);
  for (ViewSlot& s : view.slots) {
    destroy_buffer(gpu(), s.view_ubo);
    destroy_buffer(gpu(), s.lights_ubo);
    destroy_buffer(gpu(), s.instances);
  }
}

void Renderer::Impl::evict_extra_views(std::uint64_t frame) {
  bool idle = false;
  std::erase_if(extra_views, [&](std::unique_ptr<ExtraView>& v) {
    // A view last drawn in frame 100 stays through frame 699 and goes in frame 700.
    if (frame - v->last_frame < kIdleFrames) return false;
    // The exchange returns the old flag, so the device is waited for once however many views go,
    // and not at all if none does.
    if (!std::exchange(idle, true)) vkDeviceWaitIdle(device->device());
    destroy_extra_view(*v);
    return true;
  });
}

// Prepares every view after the first: its images, draw list, buffers and FrameContext. The views
// that will be drawn are left in drawn_views for record_extra_views, in scene order. An error ends
// the loop, leaving later views unprepared.
Status Renderer::Impl::setup_extra_views(FrameContext& first) {
  drawn_views.clear();
  if (frame_views.size() > 1) {
    const VkExtent2D window_extent = first.output.extent.width ? VkExtent2D{first.output.extent.width,
                                                                             first.output.extent.height}
                                                               : first.extent;
    std::size_t window_index = 0;
    for (const Scene& scene : frame_views.subspan(1)) {
      GpuImage* output = &first.output;
      VkExtent2D whole = window_extent;
      VkFormat format = output_format();
      // Counted before the rectangle is checked, so a view keeps its number when an earlier one
      // falls outside the window. Of three window views with the second skipped, the third is
      // still 2 and finds its own images again.
      const std::size_t index = scene.target ? 0 : window_index++;
      if (scene.target) {
        if (scene.target->index >= images.size() || !images[scene.target->index].live ||
            !images[scene.target->index].render_target) {
          return Error("a view draws into an image that is not a render target");
        }
        output = &images[scene.target->index].image;
        whole = {output->extent.width, output->extent.height};
        format = kOffscreenFormat;
      }
      const ViewRect asked = scene.viewport.value_or(ViewRect{{0, 0}, {whole.width, whole.height}});
      const auto rect = clamp_view_rect(asked, {whole.width, whole.height});
      // A view with no visible area is skipped without touching last_frame, so it ages towards
      // eviction.
      if (!rect) continue;
      const VkExtent2D extent{rect->size.x, rect->size.y};
      auto made = extra_view(scene.target, index, extent, format);
      if (!made) return std::move(made).error();
      ExtraView& v = **made;
      // Marks the view as drawn now, which keeps the eviction at the end of this function from
      // freeing a view that drawn_views points to.
      v.last_frame = first.number;
      ViewSlot& slot = v.slots[first.slot];

      const float aspect = float(extent.width) / float(extent.height);
      // May replace the bloom image and resize the graph, so it comes before the graph is set up
      // for the frame.
      if (auto s = fit_bloom_chain(v.targets, v.graph, draws_bloom(scene.camera)); !s) return s;
      v.lights = frame_lights(scene, aspect, options.shadow_map_size);
      DrawListOptions dlo;
      dlo.batching = options.batching;
      dlo.shadows = v.lights.shadows;
      dlo.shadow_distance = v.lights.shadow_distance;
      build_draw_list(scene, aspect, mesh_info, material_info, dlo, v.scratch, v.draw_list);
      prepare_pipelines(v.draw_list, light_variant(v.lights));
      // Instance data is one 64-byte matrix each, so 100 transforms need 6,400 bytes. The buffer
      // is reserved before the copy because it may have to grow.
      if (!v.draw_list.transforms.empty()) {
        VkDeviceSize bytes = v.draw_list.transforms.size() * sizeof(glm::mat4);
        if (auto s = device->reserve(slot.instances, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT); !s) return s;
        std::memcpy(slot.instances.mapped(), v.draw_list.transforms.data(), bytes);
      }
      v.frame.reset();
      v.frame.emplace(FrameContext{.gpu = gpu(),
                                   .scene = scene,
                                   .number = first.number,
                                   .slot = first.slot,
                                   .extent = extent,
                                   .cmd = first.cmd,
                                   .targets = v.targets,
                                   .hdr_current = 0,
                                   .output = *output,
                                   .output_area = {{std::int32_t(rect->position.x), std::int32_t(rect->position.y)},
                                                   extent},
                                   .keep_alpha = scene.target.has_value(),
                                   .shadows = shadows,
                                   .view_set = slot.view_set,
                                   .lights = v.lights,
                                   .draws = v.draw_list,
                                   .meshes = meshes,
                                   .materials = materials,
                                   .images = images,
                                   .white = white,
                                   .instances = slot.instances.buffer,
                                   .jitter = std::nullopt,
                                   .stats = stats});
      // Setup comes before the uniforms: jitter starts empty in the FrameContext and is read just
      // below, so a value set by a pass reaches the view matrix.
      if (auto s = v.graph.setup(*v.frame); !s) return s;
      const gpu::ViewUniform view = view_uniform(scene.camera, {extent.width, extent.height}, v.frame->jitter,
                                                 v.prev_view_proj, scene.origin, scene.time);
      std::memcpy(slot.view_ubo.mapped(), &view, sizeof(view));
      std::memcpy(slot.lights_ubo.mapped(), &v.lights.uniform, sizeof(v.lights.uniform));
      drawn_views.push_back(&v);
    }
  }
  // Runs even when the frame has a single view, so views no longer asked for are let go too.
  evict_extra_views(first.number);
  return core::ok();
}

void Renderer::Impl::record_extra_views(FrameContext& first) {
  for (ExtraView* v : drawn_views) {
    FrameContext& frame = *v->frame;
    // The command buffer is taken again from the first view, whose value at recording time is the
    // one that counts.
    frame.cmd = first.cmd;
    v->graph.record(frame);
    // Render targets go back to where materials and the GUI sample them.
    if (&frame.output != &first.output) use_image(first.cmd, frame.output, ImageUse::Sampled);
  }
  // These pointers are good for one frame; a later eviction may free the views.
  drawn_views.clear();
}

Result<ImageId> Renderer::Impl::add_render_target(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > 16384 || height > 16384) {
    return Error::format("a render target of {}x{} pixels (1 to 16384 each way)", width, height);
  }
  ImageCreateInfo ci;
  ci.format = kOffscreenFormat;
  ci.extent = {width, height, 1};
  ci.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
             VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  auto img = create_image(gpu(), ci);
  if (!img) return std::move(img).error().context("creating a render target");
  // Cleared to transparent black and left ready for sampling, so a material can show the target
  // before any view has drawn into it.
  Status st = gpu().submit_now([&](VkCommandBuffer cmd) {
    use_image(cmd, *img, ImageUse::CopyDest, Contents::Discard);
    const VkClearColorValue clear{{0.0f, 0.0f, 0.0f, 0.0f}};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cmd, img->image, layout_of(ImageUse::CopyDest), &clear, 1, &range);
    use_image(cmd, *img, ImageUse::Sampled);
  });
  if (!st) {
    destroy_image(gpu(), *img);
    return std::move(st).error().context("creating a render target");
  }
  // The id is the slot's index. The last flag marks the image as a render target, which
  // setup_extra_views checks before drawing into it.
  images.push_back(ImageSlot{true, *img, device->linear_clamp(), ImageDimension::D2, true});
  return ImageId{static_cast<std::uint32_t>(images.size() - 1)};
}

}  // namespace quarn::engine::render
