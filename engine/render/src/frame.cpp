#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include <glm/gtc/matrix_transform.hpp>

#include "renderer_impl.hpp"

namespace quarn::engine::render {

namespace {

struct Attachment {
  VkImageView view = VK_NULL_HANDLE;
  bool clear = true;
  VkClearValue value{};
};

void begin_rendering(GpuContext& ctx, VkCommandBuffer cmd, VkExtent2D extent, const Attachment* color,
                     const Attachment* depth, VkImageLayout color_layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) {
  VkRenderingAttachmentInfoKHR c{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
  VkRenderingAttachmentInfoKHR d{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
  if (color) {
    c.imageView = color->view;
    c.imageLayout = color_layout;
    c.loadOp = color->clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    c.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    c.clearValue = color->value;
  }
  if (depth) {
    d.imageView = depth->view;
    d.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    d.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    d.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    d.clearValue = depth->value;
  }
  VkRenderingInfoKHR ri{VK_STRUCTURE_TYPE_RENDERING_INFO_KHR};
  ri.renderArea = {{0, 0}, extent};
  ri.layerCount = 1;
  ri.colorAttachmentCount = color ? 1 : 0;
  ri.pColorAttachments = color ? &c : nullptr;
  ri.pDepthAttachment = depth ? &d : nullptr;
  ctx.cmd_begin_rendering(cmd, &ri);
}

// Y-flipped viewport for scene views, so NDC y points up as in the projection matrices.
void set_viewport(VkCommandBuffer cmd, VkExtent2D e, bool flip_y) {
  VkViewport vp{0.0f, 0.0f, float(e.width), float(e.height), 0.0f, 1.0f};
  if (flip_y) {
    vp.y = float(e.height);
    vp.height = -float(e.height);
  }
  VkRect2D sc{{0, 0}, e};
  vkCmdSetViewport(cmd, 0, 1, &vp);
  vkCmdSetScissor(cmd, 0, 1, &sc);
}

void memory_barrier(VkCommandBuffer cmd) {
  VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &b, 0,
                       nullptr, 0, nullptr);
}

Status ensure_capacity(GpuContext& ctx, Renderer::Impl& r, GpuBuffer& buf, VkDeviceSize needed,
                       VkBufferUsageFlags usage) {
  if (buf.buffer && buf.size >= needed) return core::ok();
  VkDeviceSize size = std::max<VkDeviceSize>(needed + needed / 2, 4096);
  auto fresh = create_buffer(ctx, size, usage, true);
  if (!fresh) return std::move(fresh).error();
  if (buf.buffer) {
    GpuBuffer old = buf;
    r.bury([&ctx, old]() mutable { destroy_buffer(ctx, old); });
  }
  buf = *fresh;
  return core::ok();
}

struct CascadeFit {
  glm::mat4 view_proj{1.0f};
  float texel = 0.0f;
};

// An orthographic light view around the bounding sphere of one slice of the
// camera frustum, snapped to whole texels so shadows do not shimmer as the
// camera moves.
CascadeFit fit_cascade(const Camera& cam, float aspect, float near, float far, glm::vec3 light_dir,
                       std::uint32_t map_size, float back) {
  // Half the view's height at distance d.
  auto half_height = [&](float d) {
    if (const auto* p = std::get_if<Perspective>(&cam.projection)) return d * std::tan(0.5f * p->fov_y);
    return 0.5f * std::get<Orthographic>(cam.projection).height;
  };
  std::array<glm::vec3, 8> corners;
  std::size_t k = 0;
  for (float d : {near, far}) {
    float hh = half_height(d), hw = hh * aspect;
    for (float sx : {-1.0f, 1.0f}) {
      for (float sy : {-1.0f, 1.0f}) corners[k++] = glm::vec3(cam.world_from_view * glm::vec4(sx * hw, sy * hh, -d, 1));
    }
  }
  glm::vec3 center(0.0f);
  for (const auto& c : corners) center += c;
  center /= 8.0f;
  float radius = 0.0f;
  for (const auto& c : corners) radius = std::max(radius, glm::length(c - center));
  radius = std::ceil(radius * 16.0f) / 16.0f;
  glm::vec3 up = std::abs(light_dir.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
  glm::mat4 rot = glm::lookAt(glm::vec3(0.0f), light_dir, up);
  glm::vec3 c = glm::vec3(rot * glm::vec4(center, 1.0f));
  float texel = 2.0f * radius / float(map_size);
  c.x = std::floor(c.x / texel) * texel;
  c.y = std::floor(c.y / texel) * texel;
  glm::mat4 view = glm::translate(glm::mat4(1.0f), -glm::vec3(c.x, c.y, c.z + radius + back)) * rot;
  glm::mat4 proj = glm::orthoRH_ZO(-radius, radius, -radius, radius, 0.0f, 2.0f * radius + back);
  return {proj * view, texel};
}

}  // namespace

Status Renderer::Impl::render(const Scene& scene) {
  VkDevice dev = ctx->device;
  const std::uint32_t fi = static_cast<std::uint32_t>(frame_number % kFramesInFlight);
  FrameSlot& f = frames[fi];
  if (auto s = vk_check(vkWaitForFences(dev, 1, &f.fence, VK_TRUE, UINT64_MAX), "vkWaitForFences"); !s) return s;
  run_graveyard(false);
  if (options.shadow_map_size != shadow_map_size) {
    if (auto s = ensure_shadow_map(options.shadow_map_size); !s) return s;
  }
  std::uint32_t image_index = 0;
  if (window) {
    auto idx = acquire(f);
    if (!idx) return std::move(idx).error();
    if (*idx == UINT32_MAX) return core::ok();  // swapchain rebuilt; skip this frame
    image_index = *idx;
  }

  const Camera& cam = scene.camera;
  const VkExtent2D extent{targets.width, targets.height};
  const float aspect = float(extent.width) / float(extent.height);
  const DirectionalLight* sun = nullptr;
  int sun_index = -1;
  for (std::size_t i = 0; i < scene.directional_lights.size() && i < 4; ++i) {
    if (scene.directional_lights[i].shadows) {
      sun = &scene.directional_lights[i];
      sun_index = static_cast<int>(i);
      break;
    }
  }

  DrawListOptions dlo;
  dlo.batching = options.batching;
  std::uint32_t n_point = static_cast<std::uint32_t>(std::min<std::size_t>(scene.point_lights.size(), kMaxPointLights));
  bool point_shadows = false;
  for (std::uint32_t i = 0; i < n_point; ++i) point_shadows = point_shadows || scene.point_lights[i].shadows;
  dlo.shadows = sun != nullptr || point_shadows;
  // Point lights may sit anywhere in the scene: their casters are not limited by distance.
  dlo.shadow_distance = point_shadows ? std::numeric_limits<float>::max() : sun ? sun->cascades.max_distance : 0.0f;
  build_draw_list(scene, aspect, mesh_info, material_info, dlo, scratch, draw_list);

  // ---- uniforms ----
  gpu::ViewUniform view{};
  view.view = cam.view_matrix();
  view.proj = cam.projection_matrix(aspect);
  const glm::mat4 steady_view_proj = view.proj * view.view;
  if (cam.taa) {
    // Halton (2, 3) offsets within the pixel, eight frames long.
    auto halton = [](std::uint32_t i, std::uint32_t base) {
      float step = 1.0f, r = 0.0f;
      for (; i > 0; i /= base) {
        step /= float(base);
        r += step * float(i % base);
      }
      return r;
    };
    auto i = static_cast<std::uint32_t>(taa_frame++ % 8) + 1;
    glm::vec2 jitter{halton(i, 2) - 0.5f, halton(i, 3) - 0.5f};
    view.proj = glm::translate(glm::mat4(1.0f), glm::vec3(2.0f * jitter.x / float(extent.width),
                                                          2.0f * jitter.y / float(extent.height), 0.0f)) *
                view.proj;
  }
  view.view_proj = view.proj * view.view;
  view.inv_view_proj = glm::inverse(steady_view_proj);
  view.inv_proj = glm::inverse(view.proj);
  view.prev_view_proj = prev_view_proj;
  prev_view_proj = steady_view_proj;
  view.camera_position = glm::vec4(cam.position(), cam.exposure());
  view.viewport = {float(extent.width), float(extent.height), 1.0f / float(extent.width), 1.0f / float(extent.height)};
  view.fog_color = cam.fog.color;
  view.fog_params = {cam.fog.start, cam.fog.end, cam.fog.enabled ? 1.0f : 0.0f, 0.0f};
  std::memcpy(f.view_ubo.mapped(), &view, sizeof(view));

  gpu::LightsUniform lights{};
  lights.ambient = glm::vec4(scene.ambient.color * scene.ambient.brightness, 0.0f);
  std::uint32_t n_dir = static_cast<std::uint32_t>(std::min<std::size_t>(scene.directional_lights.size(), 4));
  for (std::uint32_t i = 0; i < n_dir; ++i) {
    const DirectionalLight& l = scene.directional_lights[i];
    glm::vec3 d = glm::length(l.direction) > 0.0f ? glm::normalize(l.direction) : glm::vec3(0, -1, 0);
    lights.directional[i] = {glm::vec4(-d, 0.0f), glm::vec4(l.color * l.illuminance, 0.0f)};
  }
  std::uint32_t point_shadow_slots = 0;
  for (std::uint32_t i = 0; i < n_point; ++i) {
    const PointLight& p = scene.point_lights[i];
    const std::uint32_t slot = point_shadow_slots;
    bool shadowed = p.shadows && slot < kMaxPointShadows;
    // Lumens to candela for an isotropic source.
    lights.points[i] = {glm::vec4(p.position, p.range),
                        glm::vec4(p.color * (p.intensity / (4.0f * 3.14159265f)), shadowed ? float(slot) : -1.0f)};
    if (!shadowed) continue;
    ++point_shadow_slots;
    lights.point_shadow_params[slot] = {p.shadow_depth_bias, p.shadow_normal_bias, float(kPointShadowSize), 0.0f};
    // Six 90-degree views, in the face order the shaders pick by the major axis.
    const glm::vec3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const glm::vec3 ups[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(90.0f), 1.0f, std::max(p.shadow_near, 1e-4f),
                                           std::max(p.range, p.shadow_near * 2.0f));
    for (std::uint32_t face = 0; face < 6; ++face) {
      lights.point_view_proj[slot * 6 + face] = proj * glm::lookAt(p.position, p.position + dirs[face], ups[face]);
    }
  }
  std::uint32_t n_cascades = 0;
  if (sun) {
    auto bounds = cascade_bounds(sun->cascades);
    n_cascades = static_cast<std::uint32_t>(bounds.size());
    glm::vec3 dir = glm::length(sun->direction) > 0.0f ? glm::normalize(sun->direction) : glm::vec3(0, -1, 0);
    for (std::size_t c = 0; c < bounds.size(); ++c) {
      CascadeFit fit = fit_cascade(cam, aspect, bounds[c].near, bounds[c].far, dir, shadow_map_size,
                                   sun->cascades.max_distance);
      lights.cascade_view_proj[c] = fit.view_proj;
      lights.cascade_far[static_cast<glm::length_t>(c)] = bounds[c].far;
      lights.cascade_texel[static_cast<glm::length_t>(c)] = fit.texel;
    }
    lights.shadow_params = {sun->depth_bias, sun->normal_bias, float(sun_index), float(shadow_map_size)};
  } else {
    lights.shadow_params = {0.0f, 0.0f, -1.0f, float(shadow_map_size)};
  }
  lights.counts = {n_dir, n_point, n_cascades,
                   scene.shadow_filter == ShadowFilter::Gaussian ? 1u : 0u};
  std::memcpy(f.lights_ubo.mapped(), &lights, sizeof(lights));

  if (!draw_list.transforms.empty()) {
    VkDeviceSize bytes = draw_list.transforms.size() * sizeof(glm::mat4);
    if (auto s = ensure_capacity(*ctx, *this, f.instances, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT); !s) return s;
    std::memcpy(f.instances.mapped(), draw_list.transforms.data(), bytes);
  }
  line_vertices.clear();
  for (const DebugLine& l : scene.lines) {
    line_vertices.push_back({l.a, l.color});
    line_vertices.push_back({l.b, l.color});
  }
  if (!line_vertices.empty()) {
    VkDeviceSize bytes = line_vertices.size() * sizeof(gpu::LineVertex);
    if (auto s = ensure_capacity(*ctx, *this, f.lines, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT); !s) return s;
    std::memcpy(f.lines.mapped(), line_vertices.data(), bytes);
  }
  for (auto& m : materials) {
    if (m.live) upload_binding_set(m.set, fi);
  }
  for (auto& p : post_passes) {
    if (p.live) upload_binding_set(p.extra, fi);
  }

  // ---- recording ----
  VkCommandBuffer cmd = f.cmd;
  vkResetCommandBuffer(cmd, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd, &bi);
  stats = FrameStats{};
  stats.instances_culled = draw_list.culled;

  auto bind_mesh = [&](MeshId id) {
    const MeshSlot& m = meshes[id.index];
    std::array<VkBuffer, 2> bufs{m.vertices.buffer, f.instances.buffer};
    std::array<VkDeviceSize, 2> offs{0, 0};
    vkCmdBindVertexBuffers(cmd, 0, 2, bufs.data(), offs.data());
    vkCmdBindIndexBuffer(cmd, m.indices.buffer, 0, VK_INDEX_TYPE_UINT32);
  };

  // Depth of every caster seen from one light view, into one layer of a shadow map.
  auto shadow_view = [&](VkImageView layer, VkExtent2D se, const glm::mat4& view_proj) {
    Attachment depth{layer, true, {}};
    depth.value.depthStencil = {1.0f, 0};
    begin_rendering(*ctx, cmd, se, nullptr, &depth);
    set_viewport(cmd, se, true);
    MeshId bound;
    VkPipeline bound_pipeline = VK_NULL_HANDLE;
    for (const DrawBatch& b : draw_list.shadow) {
      if (meshes[b.mesh.index].topology != Topology::Triangles) continue;
      // Cut-out materials test their texture; every other caster is plain depth.
      const MaterialSlot& mat = materials[b.material.index];
      VkPipeline pipeline = mat.shadow_pipeline ? mat.shadow_pipeline : shadow_pipeline;
      VkPipelineLayout layout = mat.shadow_pipeline ? mat.layout : shadow_pipeline_layout;
      if (pipeline != bound_pipeline) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(glm::mat4), &view_proj);
        bound_pipeline = pipeline;
      }
      if (mat.shadow_pipeline) {
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 1, 1, &mat.set.sets[fi], 0, nullptr);
      }
      if (b.mesh != bound) {
        bind_mesh(b.mesh);
        bound = b.mesh;
      }
      vkCmdDrawIndexed(cmd, meshes[b.mesh.index].index_count, b.instance_count, 0, 0, b.first_instance);
      ++stats.shadow_draw_calls;
    }
    ctx->cmd_end_rendering(cmd);
  };
  auto shadow_map_pass = [&](const GpuImage& map, std::uint32_t size, std::span<const glm::mat4> views) {
    if (views.empty() || draw_list.shadow.empty()) return;
    transition(cmd, map.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
               VK_IMAGE_ASPECT_DEPTH_BIT);
    for (std::size_t v = 0; v < views.size(); ++v) shadow_view(map.mip_views[v], {size, size}, views[v]);
    transition(cmd, map.image, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
               VK_IMAGE_ASPECT_DEPTH_BIT);
  };
  // The light views are the ones just written to the uniform.
  shadow_map_pass(shadow_map, shadow_map_size, std::span(lights.cascade_view_proj).first(n_cascades));
  shadow_map_pass(point_shadow_map, kPointShadowSize, std::span(lights.point_view_proj).first(point_shadow_slots * 6));

  // Main pass into hdr[0].
  transition(cmd, targets.hdr[0].image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  transition(cmd, targets.depth.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
             VK_IMAGE_ASPECT_DEPTH_BIT);
  {
    Attachment color{targets.hdr[0].view, true, {}};
    color.value.color = {{cam.clear_color.r, cam.clear_color.g, cam.clear_color.b, cam.clear_color.a}};
    Attachment depth{targets.depth.view, true, {}};
    depth.value.depthStencil = {0.0f, 0};  // reversed depth: 0 is infinitely far
    begin_rendering(*ctx, cmd, extent, &color, &depth);
    set_viewport(cmd, extent, true);
    VkPipeline bound_pipeline = VK_NULL_HANDLE;
    VkPipelineLayout bound_layout = VK_NULL_HANDLE;
    MaterialId bound_material;
    MeshId bound_mesh;
    auto draw_batches = [&](const std::vector<DrawBatch>& batches) {
      for (const DrawBatch& b : batches) {
        const MaterialSlot& mat = materials[b.material.index];
        const MeshSlot& mesh = meshes[b.mesh.index];
        if (mesh.topology != Topology::Triangles) continue;
        if (mat.pipeline != bound_pipeline) {
          vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, mat.pipeline);
          bound_pipeline = mat.pipeline;
        }
        if (mat.layout != bound_layout) {
          vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, mat.layout, 0, 1, &f.view_set, 0, nullptr);
          bound_layout = mat.layout;
          bound_material = MaterialId{};
        }
        if (b.material != bound_material) {
          vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, mat.layout, 1, 1, &mat.set.sets[fi], 0,
                                  nullptr);
          bound_material = b.material;
        }
        if (b.mesh != bound_mesh) {
          bind_mesh(b.mesh);
          bound_mesh = b.mesh;
        }
        vkCmdDrawIndexed(cmd, mesh.index_count, b.instance_count, 0, 0, b.first_instance);
        ++stats.draw_calls;
        stats.instances_drawn += b.instance_count;
      }
    };
    draw_batches(draw_list.opaque);
    if (!line_vertices.empty()) {
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, lines_pipeline);
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, lines_pipeline_layout, 0, 1, &f.view_set, 0,
                              nullptr);
      VkDeviceSize off = 0;
      vkCmdBindVertexBuffers(cmd, 0, 1, &f.lines.buffer, &off);
      vkCmdDraw(cmd, static_cast<std::uint32_t>(line_vertices.size()), 1, 0, 0);
      ++stats.draw_calls;
      bound_pipeline = VK_NULL_HANDLE;
      bound_layout = VK_NULL_HANDLE;
      bound_mesh = MeshId{};
    }
    draw_batches(draw_list.transparent);
    ctx->cmd_end_rendering(cmd);
  }
  transition(cmd, targets.hdr[0].image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

  // ---- post-processing on the ping-pong pair ----
  std::uint32_t cur = 0;
  auto fullscreen = [&](VkPipeline pipeline, VkPipelineLayout layout, std::initializer_list<VkDescriptorSet> sets,
                        const gpu::PostPush* push) {
    std::uint32_t dst = 1 - cur;
    transition(cmd, targets.hdr[dst].image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    Attachment color{targets.hdr[dst].view, false, {}};
    begin_rendering(*ctx, cmd, extent, &color, nullptr);
    set_viewport(cmd, extent, false);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, static_cast<std::uint32_t>(sets.size()),
                            sets.begin(), 0, nullptr);
    if (push) vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(*push), push);
    vkCmdDraw(cmd, 3, 1, 0, 0);
    ctx->cmd_end_rendering(cmd);
    transition(cmd, targets.hdr[dst].image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    cur = dst;
  };
  auto run_custom = [&](PostStage stage) {
    if (!cam.hdr) return;
    for (auto& p : post_passes) {
      if (p.live && p.enabled && p.stage == stage) fullscreen(p.pipeline, p.pipeline_layout, {p.sets[fi][cur]}, nullptr);
    }
  };
  if ((cam.ssao && cam.ssao->samples > 0) || cam.taa) {
    transition(cmd, targets.depth.image, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
  }
  if (cam.ssao && cam.ssao->samples > 0) {
    transition(cmd, targets.ao.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    Attachment color{targets.ao.view, false, {}};
    begin_rendering(*ctx, cmd, extent, &color, nullptr);
    set_viewport(cmd, extent, false);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, ssao_pipeline);
    std::array<VkDescriptorSet, 2> sets{f.view_set, targets.depth_sample};
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, ssao_pipeline_layout, 0, 2, sets.data(), 0, nullptr);
    gpu::PostPush push{{float(std::min(cam.ssao->samples, 64u)), cam.ssao->radius, cam.ssao->intensity,
                        cam.ssao->thickness},
                       {1.0f / float(extent.width), 1.0f / float(extent.height), 0, 0}};
    vkCmdPushConstants(cmd, ssao_pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(push), &push);
    vkCmdDraw(cmd, 3, 1, 0, 0);
    ctx->cmd_end_rendering(cmd);
    transition(cmd, targets.ao.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    gpu::PostPush apply{{1.0f / float(extent.width), 1.0f / float(extent.height), 0, 0}, {}};
    fullscreen(ssao_apply_pipeline, tonemap_pipeline_layout, {targets.ao_apply[cur]}, &apply);
  }
  if (cam.taa) {
    bool valid = taa_history_valid && !cam.taa->reset_history;
    gpu::PostPush push{{std::clamp(cam.taa->current_weight, 0.01f, 1.0f), valid ? 1.0f : 0.0f, 0, 0},
                       {1.0f / float(extent.width), 1.0f / float(extent.height), 0, 0}};
    fullscreen(taa_pipeline, taa_pipeline_layout, {f.view_set, targets.taa[cur]}, &push);
    // The resolved frame is the next frame's history.
    transition(cmd, targets.hdr[cur].image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    transition(cmd, targets.history.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = {extent.width, extent.height, 1};
    vkCmdCopyImage(cmd, targets.hdr[cur].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, targets.history.image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    transition(cmd, targets.hdr[cur].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    transition(cmd, targets.history.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    taa_history_valid = true;
  } else {
    taa_history_valid = false;
  }
  run_custom(PostStage::BeforeBloom);

  bool bloom = cam.hdr && cam.bloom.has_value() && cam.bloom->intensity > 0.0f;
  if (bloom) {
    std::uint32_t mips = std::min(targets.bloom.mips,
                                  bloom_mip_count(extent.width, extent.height, cam.bloom->max_mip_dimension));
    auto mip_extent = [&](std::uint32_t m) {
      return VkExtent2D{std::max(1u, targets.bloom.extent.width >> m), std::max(1u, targets.bloom.extent.height >> m)};
    };
    for (std::uint32_t m = 0; m < mips; ++m) {
      memory_barrier(cmd);
      VkExtent2D e = mip_extent(m);
      VkExtent2D src = m == 0 ? extent : mip_extent(m - 1);
      Attachment color{targets.bloom.mip_views[m], true, {}};
      begin_rendering(*ctx, cmd, e, &color, nullptr, VK_IMAGE_LAYOUT_GENERAL);
      set_viewport(cmd, e, false);
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, bloom_down_pipeline);
      VkDescriptorSet set = m == 0 ? targets.sample_hdr[cur] : targets.bloom_down[m];
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, post_pipeline_layout, 0, 1, &set, 0, nullptr);
      gpu::PostPush push{{1.0f / float(src.width), 1.0f / float(src.height), 0, 0},
                         {cam.bloom->threshold, cam.bloom->threshold_softness, m == 0 ? 1.0f : 0.0f, 0}};
      vkCmdPushConstants(cmd, post_pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(push), &push);
      vkCmdDraw(cmd, 3, 1, 0, 0);
      ctx->cmd_end_rendering(cmd);
    }
    for (std::uint32_t m = mips - 1; m-- > 0;) {
      memory_barrier(cmd);
      VkExtent2D e = mip_extent(m);
      VkExtent2D src = mip_extent(m + 1);
      Attachment color{targets.bloom.mip_views[m], false, {}};
      begin_rendering(*ctx, cmd, e, &color, nullptr, VK_IMAGE_LAYOUT_GENERAL);
      set_viewport(cmd, e, false);
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, bloom_up_pipeline);
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, post_pipeline_layout, 0, 1, &targets.bloom_up[m], 0,
                              nullptr);
      gpu::PostPush push{{1.0f / float(src.width), 1.0f / float(src.height), 0, 0}, {}};
      vkCmdPushConstants(cmd, post_pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(push), &push);
      vkCmdDraw(cmd, 3, 1, 0, 0);
      ctx->cmd_end_rendering(cmd);
    }
    memory_barrier(cmd);
  }

  if (options.capture_hdr && f.hdr_readback.buffer) {
    VkImage src = targets.hdr[cur].image;
    transition(cmd, src, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {extent.width, extent.height, 1};
    vkCmdCopyImageToBuffer(cmd, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, f.hdr_readback.buffer, 1, &region);
    transition(cmd, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    hdr_captured = true;
  }

  {
    gpu::PostPush push{{bloom ? cam.bloom->intensity : 0.0f, bloom ? 1.0f : 0.0f, 0, 0}, {}};
    fullscreen(tonemap_pipeline, tonemap_pipeline_layout, {targets.tonemap[cur]}, &push);
  }
  run_custom(PostStage::AfterToneMapping);
  if (cam.fxaa) {
    gpu::PostPush push{{1.0f / float(extent.width), 1.0f / float(extent.height), 0, 0},
                       {cam.fxaa->edge_threshold, cam.fxaa->edge_threshold_min, 0, 0}};
    fullscreen(fxaa_pipeline, post_pipeline_layout, {targets.sample_hdr[cur]}, &push);
  }

  // ---- output ----
  VkImage out_image = window ? swapchain.images[image_index] : targets.output.image;
  VkImageView out_view = window ? swapchain.views[image_index] : targets.output.view;
  transition(cmd, out_image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  {
    Attachment color{out_view, false, {}};
    begin_rendering(*ctx, cmd, extent, &color, nullptr);
    set_viewport(cmd, extent, false);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, blit_pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, post_pipeline_layout, 0, 1, &targets.sample_hdr[cur],
                            0, nullptr);
    gpu::PostPush push{};
    vkCmdPushConstants(cmd, post_pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(push), &push);
    vkCmdDraw(cmd, 3, 1, 0, 0);
    ctx->cmd_end_rendering(cmd);
  }
  for (auto& [order, overlay] : overlays) overlay(OverlayContext{cmd, out_image, out_view, extent, fi});
  transition(cmd, out_image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
             window ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  vkEndCommandBuffer(cmd);

  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  if (window) {
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &f.acquired;
    si.pWaitDstStageMask = &wait_stage;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &swapchain.rendered[image_index];
  }
  // Reset only now: a frame given up before this point leaves the fence signalled.
  vkResetFences(dev, 1, &f.fence);
  if (auto s = vk_check(vkQueueSubmit(ctx->queue, 1, &si, f.fence), "vkQueueSubmit"); !s) return s;
  ++frame_number;
  if (window) {
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &swapchain.rendered[image_index];
    pi.swapchainCount = 1;
    pi.pSwapchains = &swapchain.swapchain;
    pi.pImageIndices = &image_index;
    VkResult r = vkQueuePresentKHR(ctx->queue, &pi);
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
      swapchain_stale = true;
    } else if (auto s = vk_check(r, "vkQueuePresentKHR"); !s) {
      return s;
    }
  }
  return core::ok();
}

}  // namespace quarn::engine::render
