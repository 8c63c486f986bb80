/*
 * Implements the renderer's resources and public calls on Vulkan: meshes, shared index lists,
 * images, materials, post-process passes and pixel read-back. Resources live in vectors of slots,
 * an id is an index into one of them, and live_slot() turns a dead or unknown id into null. Since
 * frames in flight may still read an object, replaced and removed ones are buried in the device
 * instead of destroyed. Uniform bytes and image bindings change on the CPU first and raise version
 * counters; sync_binding_sets() brings each frame slot's copy up to date later. Pipelines come
 * from caches shared between materials.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include <glm/gtc/packing.hpp>

#include "quarn/core/file_io.hpp"
#include "quarn/core/log.hpp"
#include "renderer_impl.hpp"

namespace quarn::engine::render {

namespace {

// The return after the switch serves only a value outside the enum.
VkFormat to_vk(TextureFormat f) {
  switch (f) {
    case TextureFormat::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::R8Unorm: return VK_FORMAT_R8_UNORM;
    case TextureFormat::Rg8Unorm: return VK_FORMAT_R8G8_UNORM;
    case TextureFormat::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case TextureFormat::R32Float: return VK_FORMAT_R32_SFLOAT;
  }
  return VK_FORMAT_R8G8B8A8_SRGB;
}

// Uniforms are bound as storage buffers, so the buffers behind them are created with storage usage
// too; the two must change together.
VkDescriptorType to_vk(MaterialBinding::Kind k) {
  switch (k) {
    case MaterialBinding::Kind::Uniform: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case MaterialBinding::Kind::Texture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case MaterialBinding::Kind::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
  }
  return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

gpu::StandardMaterialUniform standard_uniform(const StandardMaterial& m) {
  gpu::StandardMaterialUniform u{};
  u.base_color = m.base_color;
  u.emissive = m.emissive;
  u.params = {m.metallic, m.perceptual_roughness, m.reflectance, m.alpha_cutoff};
  u.flags = {m.unlit ? 1u : 0u, static_cast<std::uint32_t>(m.alpha_mode), m.base_color_texture.valid() ? 1u : 0u,
             m.fog_enabled ? 1u : 0u};
  return u;
}

// Bounds and liveness in one test. The pointer leads into a vector, so it must not be kept across
// a push_back to the same one.
template <typename Slots, typename Id>
auto* live_slot(Slots& slots, Id id) {
  return id.index < slots.size() && slots[id.index].live ? &slots[id.index] : nullptr;
}

// Overwrites a uniform binding's bytes; its size was fixed when the set was made.
Status set_uniform(BindingSet& set, std::uint32_t binding, std::span<const std::byte> bytes) {
  for (MaterialBinding& b : set.bindings) {
    if (b.binding != binding) continue;
    if (b.kind != MaterialBinding::Kind::Uniform) return Error::format("binding {} is not a uniform", binding);
    if (b.bytes.size() != bytes.size()) {
      return Error::format("binding {} holds {} bytes, not {}", binding, b.bytes.size(), bytes.size());
    }
    // Changes only the CPU copy. Raising the version makes sync_binding_sets() copy the bytes into
    // each frame slot's buffer when that slot comes round, so a frame still being drawn keeps its
    // old values.
    std::memcpy(b.bytes.data(), bytes.data(), bytes.size());
    ++set.version;
    return core::ok();
  }
  return Error::format("no uniform binding {}", binding);
}

}  // namespace

// ---- init and teardown ----

Status Renderer::Impl::init() {
  // Comes first: everything below allocates through the device.
  if (auto s = device->init(); !s) return s;
  VkDevice dev = device->device();
  // Shadow maps are sampled with a depth comparison.
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = VK_FILTER_LINEAR;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // With the comparison on, a lookup returns how much of the filtered footprint passes the depth
  // test rather than a depth.
  si.compareEnable = VK_TRUE;
  si.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
  si.maxLod = 0.0f;
  if (auto s = vk_check(vkCreateSampler(dev, &si, nullptr, &shadow_sampler), "vkCreateSampler"); !s) return s;

  for (auto& f : frames) {
    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = gpu().queue_family;
    if (auto s = vk_check(vkCreateCommandPool(dev, &pci, nullptr, &f.pool), "vkCreateCommandPool"); !s) return s;
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = f.pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    if (auto s = vk_check(vkAllocateCommandBuffers(dev, &ai, &f.cmd), "vkAllocateCommandBuffers"); !s) return s;
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // Created signalled, so that the first wait on a slot that has submitted nothing returns at
    // once instead of blocking forever.
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (auto s = vk_check(vkCreateFence(dev, &fi, nullptr, &f.fence), "vkCreateFence"); !s) return s;
    VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    if (auto s = vk_check(vkCreateSemaphore(dev, &sci, nullptr, &f.acquired), "vkCreateSemaphore"); !s) return s;
    // These are per frame slot and host-visible, so the CPU can write one slot's view and lights
    // while the GPU reads the other's.
    auto view_ubo = create_buffer(gpu(), sizeof(gpu::ViewUniform), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, true);
    auto lights_ubo = create_buffer(gpu(), sizeof(gpu::LightsUniform), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, true);
    if (!view_ubo) return std::move(view_ubo).error();
    if (!lights_ubo) return std::move(lights_ubo).error();
    f.view_ubo = *view_ubo;
    f.lights_ubo = *lights_ubo;
    auto set = device->allocate_set(device->view_layout());
    if (!set) return std::move(set).error();
    f.view_set = *set;
  }

  // The fallback texture for materials without one and for bindings whose image was removed. It is
  // made before any caller can add a material, and takes image index 0.
  auto white_r = add_image_impl(Image::solid({255, 255, 255, 255}));
  if (!white_r) return std::move(white_r).error();
  white = *white_r;
  if (auto s = fit_shadow_maps({}); !s) return s;
  return build_frame_graph();
}

// Also cleans up after a failed start, hence the checks for null handles. Nothing is destroyed
// until drain() has waited for the GPU and run the buried destroyers, which refer to this object.
Renderer::Impl::~Impl() {
  if (!device) return;
  device->drain();
  VkDevice dev = device->device();
  for (auto& v : extra_views) destroy_extra_view(*v);
  for (auto& c : captures) destroy_buffer(gpu(), c.buffer);
  destroy_targets();
  destroy_swapchain();
  destroy_buffer(gpu(), capture);
  for (auto& m : meshes) {
    if (!m.live) continue;
    destroy_buffer(gpu(), m.vertices);
    // Shared indices belong to their list, which the next loop destroys; freeing them here as well
    // would free one buffer once per mesh.
    if (!m.shared.valid()) destroy_buffer(gpu(), m.indices);
    destroy_buffer(gpu(), m.skin);
  }
  for (auto& s : shared_indices) {
    if (s.live) destroy_buffer(gpu(), s.buffer);
  }
  for (auto& i : images) {
    if (i.live) destroy_image(gpu(), i.image);
  }
  for (auto& m : materials) {
    if (m.live) destroy_binding_set(m.set);
  }
  for (auto& p : post_passes) {
    if (!p.live) continue;
    destroy_binding_set(p.extra);
    // A pass owns its pipeline, whereas its layout is the device's. Material pipelines are
    // different: they belong to the caches and are destroyed once from there, however many
    // materials use them.
    vkDestroyPipeline(dev, p.pipeline.pipeline, nullptr);
  }
  destroy_image(gpu(), shadows.cascades);
  destroy_image(gpu(), shadows.points);
  for (auto& f : frames) {
    destroy_buffer(gpu(), f.view_ubo);
    destroy_buffer(gpu(), f.lights_ubo);
    destroy_buffer(gpu(), f.instances);
    destroy_buffer(gpu(), f.picture.buffer);
    if (f.acquired) vkDestroySemaphore(dev, f.acquired, nullptr);
    if (f.fence) vkDestroyFence(dev, f.fence, nullptr);
    if (f.pool) vkDestroyCommandPool(dev, f.pool, nullptr);
  }
  for (auto& [k, p] : pipeline_cache) vkDestroyPipeline(dev, p, nullptr);
  for (auto& [k, p] : shadow_pipeline_cache) vkDestroyPipeline(dev, p, nullptr);
  if (shadow_sampler) vkDestroySampler(dev, shadow_sampler, nullptr);
}

// ---- descriptor sets ----

bool BindingSet::names(ImageId image) const {
  // Skips uniforms, for which the image field carries no meaning.
  return std::any_of(bindings.begin(), bindings.end(), [&](const MaterialBinding& b) {
    return b.kind != MaterialBinding::Kind::Uniform && b.image == image;
  });
}

// Checks the bindings, then gets the layout and makes one buffer per uniform and frame slot. On an
// error it leaves what was made so far in `set`, and the caller has to release it with
// destroy_binding_set().
Status Renderer::Impl::make_binding_set(BindingSet& set, bool post_pass) {
  // A post-process pass reads its source image and sampler at bindings 0 and 1.
  const std::uint32_t first_free = post_pass ? 2 : 0;
  SetSignature sig;
  if (post_pass) {
    sig.push_back({0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE});
    sig.push_back({1, VK_DESCRIPTOR_TYPE_SAMPLER});
  }
  // Sorting puts duplicates next to each other and gives equal descriptions the same signature:
  // bindings given as 2, 0, 1 share the cached layout of 0, 1, 2. It also settles the order of the
  // uniform buffers.
  std::sort(set.bindings.begin(), set.bindings.end(),
            [](const MaterialBinding& a, const MaterialBinding& b) { return a.binding < b.binding; });
  for (std::size_t i = 0; i < set.bindings.size(); ++i) {
    const MaterialBinding& b = set.bindings[i];
    if (i > 0 && set.bindings[i - 1].binding == b.binding) return Error::format("binding {} given twice", b.binding);
    if (b.binding < first_free) return Error::format("binding {} is reserved", b.binding);
    if (b.kind == MaterialBinding::Kind::Uniform && b.bytes.empty()) {
      return Error::format("uniform binding {} has no bytes", b.binding);
    }
    if (b.kind != MaterialBinding::Kind::Uniform && !live_slot(images, b.image)) {
      return Error::format("binding {} names an unknown image", b.binding);
    }
    sig.push_back({b.binding, to_vk(b.kind)});
  }
  auto layout = device->set_layout(sig);
  if (!layout) return std::move(layout).error();
  set.layout = *layout;
  for (std::uint32_t f = 0; f < kFramesInFlight; ++f) {
    for (const MaterialBinding& b : set.bindings) {
      if (b.kind != MaterialBinding::Kind::Uniform) continue;
      auto buf = create_buffer(gpu(), b.bytes.size(), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, true);
      if (!buf) return std::move(buf).error();
      // Buffers are pushed in binding order, so the k-th one belongs to the k-th uniform. Writing
      // descriptors and uploading bytes count the same way and depend on it. The bytes themselves
      // are not copied here.
      set.buffers[f].push_back(*buf);
    }
    set.images_written[f] = set.images_version;
    if (post_pass) continue;  // post passes allocate one set per source image
    auto ds = device->allocate_set(set.layout);
    if (!ds) return std::move(ds).error();
    set.sets[f] = *ds;
    write_binding_descriptors(set, f, set.sets[f]);
  }
  return core::ok();
}

// Points every binding of `target` at this slot's buffers and the images' current views. The GPU
// must not be using the set: it is either new or belongs to a slot whose last frame has finished.
void Renderer::Impl::write_binding_descriptors(BindingSet& set, std::uint32_t frame, VkDescriptorSet target) {
  // Sized in full beforehand, because the writes keep pointers to the elements and a growing
  // vector would move them.
  std::vector<VkDescriptorBufferInfo> buffer_infos(set.bindings.size());
  std::vector<VkDescriptorImageInfo> image_infos(set.bindings.size());
  std::vector<VkWriteDescriptorSet> writes;
  std::size_t uniform = 0;
  for (std::size_t i = 0; i < set.bindings.size(); ++i) {
    const MaterialBinding& b = set.bindings[i];
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = target;
    w.dstBinding = b.binding;
    w.descriptorCount = 1;
    w.descriptorType = to_vk(b.kind);
    if (b.kind == MaterialBinding::Kind::Uniform) {
      const GpuBuffer& buf = set.buffers[frame][uniform++];
      buffer_infos[i] = {buf.buffer, 0, b.bytes.size()};
      w.pBufferInfo = &buffer_infos[i];
    } else {
      const ImageSlot& img = images[b.image.index];
      image_infos[i].imageView = img.image.view;
      image_infos[i].imageLayout = layout_of(ImageUse::Sampled);
      // View and sampler are both filled in for either kind; Vulkan reads only the one that fits
      // the descriptor type.
      image_infos[i].sampler = img.sampler;
      w.pImageInfo = &image_infos[i];
    }
    writes.push_back(w);
  }
  vkUpdateDescriptorSets(device->device(), static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
}

// Brings one frame slot's copies of every material's and pass's bindings up
// to date; that slot's last frame has finished.
void Renderer::Impl::sync_binding_sets(std::uint32_t frame) {
  auto sync = [&](BindingSet& set, std::span<const VkDescriptorSet> descriptor_sets) {
    // Each slot compares its own mark with the shared version. If a uniform reaches version 5
    // while the marks are 4 and 4, slot 0 copies now and slot 1 on its own turn. Several changes
    // between two frames cost one copy.
    if (set.uploaded[frame] != set.version) {
      std::size_t uniform = 0;
      for (const MaterialBinding& b : set.bindings) {
        if (b.kind != MaterialBinding::Kind::Uniform) continue;
        std::memcpy(set.buffers[frame][uniform++].mapped(), b.bytes.data(), b.bytes.size());
      }
      set.uploaded[frame] = set.version;
    }
    if (set.images_written[frame] != set.images_version) {
      // A material has one descriptor set per slot, a post pass one per source image, and all of
      // them name the same images.
      for (VkDescriptorSet target : descriptor_sets) write_binding_descriptors(set, frame, target);
      set.images_written[frame] = set.images_version;
    }
  };
  for (auto& m : materials) {
    if (m.live) sync(m.set, std::span(&m.set.sets[frame], 1));
  }
  for (auto& p : post_passes) {
    if (p.live) sync(p.extra, p.sets[frame]);
  }
}

// With `from` equal to `to` no id changes, but the version still rises. update_image() relies on
// that: the id stays while the view behind it is new, and the descriptors have to be written
// again.
void Renderer::Impl::retarget_bindings(ImageId from, ImageId to) {
  auto retarget = [&](BindingSet& set) {
    if (!set.names(from)) return;
    for (MaterialBinding& b : set.bindings) {
      if (b.kind != MaterialBinding::Kind::Uniform && b.image == from) b.image = to;
    }
    ++set.images_version;
  };
  for (auto& m : materials) {
    if (m.live) retarget(m.set);
  }
  for (auto& p : post_passes) {
    if (p.live) retarget(p.extra);
  }
}

// Frees the buffers at once, so it is for sets that no frame uses, or for calling from a buried
// destroyer. Clearing the lists makes a second call harmless.
void Renderer::Impl::destroy_binding_set(BindingSet& set) {
  for (std::uint32_t f = 0; f < kFramesInFlight; ++f) {
    for (auto& b : set.buffers[f]) destroy_buffer(gpu(), b);
    set.buffers[f].clear();
  }
  // Descriptor sets go back with their pools.
}

// ---- pipelines ----

Result<VkPipeline> Renderer::Impl::mesh_pipeline(const MaterialPipeline& r, std::uint32_t variant,
                                                 VkPipelineLayout layout, bool opaque_part) {
  // The engine's constants come first, then one per variant bit: 1 for sun shadows, 2 for point
  // shadows, 4 for more suns, 8 for point lights. Variant 5 thus switches on sun shadows and more
  // suns and compiles the other two out.
  std::vector<ShaderConstant> constants = r.engine_constants;
  constants.push_back({kSunShadowsConstant, (variant & 1u) != 0 ? 1u : 0u});
  constants.push_back({kPointShadowsConstant, (variant & 2u) != 0 ? 1u : 0u});
  constants.push_back({kMoreSunsConstant, (variant & 4u) != 0 ? 1u : 0u});
  constants.push_back({kPointLightsConstant, (variant & 8u) != 0 ? 1u : 0u});
  // A blended material with a threshold above 0 is drawn twice, once for its opaque part and once
  // for the blended rest. Any other material has no such part, and a request for one falls back to
  // the ordinary pipeline.
  const bool split = r.alpha == AlphaMode::Blend && r.opaque_above > 0.0f;
  opaque_part = opaque_part && split;
  // Constants are carried as 32-bit words, so the float's bits are passed on unchanged. The
  // blended rest gets 0 here and is told apart by its depth comparison instead.
  constants.push_back({kOpaqueAboveConstant, std::bit_cast<std::uint32_t>(opaque_part ? r.opaque_above : 0.0f)});
  constants.insert(constants.end(), r.constants.begin(), r.constants.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> values;
  for (const ShaderConstant& c : constants) values.emplace_back(c.id, c.value);
  // Sorted for the key alone, so that the same constants given in another order find the same
  // pipeline.
  std::sort(values.begin(), values.end());
  PipelineKey key{r.vertex,         r.fragment,  int(r.alpha),    r.double_sided, r.depth_bias, r.depth_write,
                  r.opaque_above, opaque_part, r.vertex_layout, layout,         values};
  // Materials with equal recipes share the handle found here. The cache owns it, so no material
  // may destroy its own.
  if (auto it = pipeline_cache.find(key); it != pipeline_cache.end()) return it->second;
  PipelineDesc d;
  d.vertex = device->shaders().find(r.vertex, ShaderStage::Vertex);
  d.fragment = device->shaders().find(r.fragment, ShaderStage::Fragment);
  if (d.vertex.empty()) return Error::format("unknown vertex shader \"{}\"", r.vertex);
  if (d.fragment.empty()) return Error::format("unknown fragment shader \"{}\"", r.fragment);
  d.layout = layout;
  d.input = mesh_input(r.vertex_layout);
  d.cull = r.double_sided ? VK_CULL_MODE_NONE : VK_CULL_MODE_BACK_BIT;
  d.blend = r.alpha == AlphaMode::Blend      ? Blend::Alpha
            : r.alpha == AlphaMode::Additive ? Blend::Additive
                                             : Blend::None;
  bool transparent = !opaque_part && (r.alpha == AlphaMode::Blend || r.alpha == AlphaMode::Additive);
  if (opaque_part) d.blend = Blend::None;
  // Blended and additive surfaces do not write depth, or they would hide what lies behind them and
  // is drawn later. The opaque part of a split material does write it.
  d.depth_write = r.depth_write && !transparent;
  // The blended rest leaves the opaque part's fragments alone: they lie at the very same depth.
  if (split && !opaque_part) d.depth_compare = VK_COMPARE_OP_GREATER;
  d.depth_bias = r.depth_bias;
  d.color_format = kHdrFormat;
  d.depth_format = kDepthFormat;
  d.constants = constants;
  auto p = create_pipeline(device->device(), d);
  if (!p) return std::move(p).error();
  pipeline_cache.emplace(std::move(key), *p);
  return *p;
}

// Makes the pipeline of one variant on demand and remembers it in the material. On failure the
// slot stays null, and it is up to the caller whether to try again.
Status Renderer::Impl::ensure_pipeline(MaterialSlot& material, std::uint32_t variant, bool opaque_part) {
  VkPipeline& slot = opaque_part ? material.opaque_part[variant] : material.pipelines[variant];
  if (slot != VK_NULL_HANDLE) return core::ok();
  auto p = mesh_pipeline(material.recipe, variant, material.layout, opaque_part);
  if (!p) return std::move(p).error();
  slot = *p;
  return core::ok();
}

void Renderer::Impl::prepare_pipelines(const DrawList& list, std::uint32_t variant) {
  // The flag is never reset here, so the mismatch is logged once and not in each frame.
  if (list.unmatched > 0 && !unmatched_reported) {
    unmatched_reported = true;
    core::log("render")->error("{} istanze non disegnate: mesh e materiale con disposizioni dei vertici diverse",
                               list.unmatched);
  }
  for (const auto* batches : {&list.opaque, &list.transparent}) {
    for (const DrawBatch& b : *batches) {
      MaterialSlot& m = materials[b.material.index];
      auto& made = b.opaque_part ? m.opaque_part : m.pipelines;
      auto& unmade = b.opaque_part ? m.opaque_part_unmade : m.unmade;
      // The unmade mark keeps a broken shader from being compiled again, and logged again, in
      // every frame. set_material_constants() clears it, since new constants may succeed.
      if (made[variant] != VK_NULL_HANDLE || unmade[variant]) continue;
      // A pipeline that cannot be made leaves the material undrawn in that variant, reported once.
      if (auto s = ensure_pipeline(m, variant, b.opaque_part); !s) {
        unmade[variant] = true;
        core::log("render")->error("pipeline del materiale {} non creata: {}", b.material.index, s.error().what());
      }
    }
  }
}

namespace {

// A material's own constants: ids from kFirstMaterialConstant up, each once.
Status check_material_constants(std::span<const ShaderConstant> constants) {
  // Compares each id with those before it, which is quadratic but needs no memory; the lists are
  // expected to be short.
  for (std::size_t i = 0; i < constants.size(); ++i) {
    if (constants[i].id < kFirstMaterialConstant) {
      return Error::format("shader constant {} is below {}", constants[i].id, kFirstMaterialConstant);
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (constants[j].id == constants[i].id) return Error::format("shader constant {} given twice", constants[i].id);
    }
  }
  return core::ok();
}

}  // namespace

// Common end of both add_material() calls. The slot is added to the vectors only when everything
// in it has been made, so a failure leaves no half-made material and uses up no id.
Result<MaterialId> Renderer::Impl::add_material_slot(MaterialSlot slot, MaterialInfo info, const ShadowStage& shadow) {
  // Each error path below returns through this. The pipelines need no undoing, because the caches
  // keep them for the next material that fits.
  auto fail = [&](Error e) -> Result<MaterialId> {
    destroy_binding_set(slot.set);
    for (VkDescriptorSet s : slot.set.sets) device->free_set(s);
    return std::move(e).context("creating a material");
  };
  if (auto s = make_binding_set(slot.set, false); !s) return fail(std::move(s).error());
  // The order fixes the set numbers in the shaders: view and lights are set 0, the material's own
  // bindings set 1.
  const std::array<VkDescriptorSetLayout, 2> sets{device->view_layout(), slot.set.layout};
  // The push constant carries the light's matrix in the shadow pass.
  auto layout = device->pipeline_layout(sets, sizeof(glm::mat4), VK_SHADER_STAGE_VERTEX_BIT);
  if (!layout) return fail(std::move(layout).error());
  if (auto s = check_material_constants(slot.recipe.constants); !s) return fail(std::move(s).error());
  slot.layout = *layout;
  // The alpha mode comes from the info and must be in the recipe before the first pipeline is made
  // from it.
  slot.recipe.alpha = info.alpha;
  // The variant the frames draw with now; the others are made when first drawn.
  if (auto s = ensure_pipeline(slot, last_variant); !s) return fail(std::move(s).error());
  // The shadow pass's own caster stage reads standard vertices: a caster of
  // another layout gets the same stage with its layout's input.
  const bool own_layout = slot.recipe.vertex_layout != VertexLayout::Standard && info.casts_shadows;
  // An opaque caster with the standard layout needs none of this; its shadow pipeline stays null,
  // which masked_shadow below reports.
  if (!shadow.vertex.empty() || !shadow.fragment.empty() || own_layout) {
    // A fragment stage alone gets the caster stage that passes uv0 on.
    const std::string svs = !shadow.vertex.empty()  ? shadow.vertex
                            : shadow.fragment.empty() ? std::string("shaders/shadow.wgsl")
                                                      : std::string("shaders/shadow_mask.wgsl");
    // The layout is part of the key because a pipeline can only be used with sets compatible with
    // the one it was made for. Materials alike in all four parts share the pipeline.
    auto key = std::make_tuple(slot.layout, svs, shadow.fragment, slot.recipe.vertex_layout);
    if (auto it = shadow_pipeline_cache.find(key); it != shadow_pipeline_cache.end()) {
      slot.shadow_pipeline = it->second;
    } else {
      PipelineDesc d;
      d.vertex = device->shaders().find(svs, ShaderStage::Vertex);
      if (d.vertex.empty()) return fail(Error::format("unknown shadow vertex shader \"{}\"", svs));
      // Without a fragment stage the pipeline writes depth only, which is enough for a caster that
      // has no holes.
      if (!shadow.fragment.empty()) {
        d.fragment = device->shaders().find(shadow.fragment, ShaderStage::Fragment);
        if (d.fragment.empty()) return fail(Error::format("unknown shadow fragment shader \"{}\"", shadow.fragment));
      }
      d.layout = slot.layout;
      d.input = mesh_input(slot.recipe.vertex_layout);
      d.cull = VK_CULL_MODE_NONE;
      d.depth_compare = VK_COMPARE_OP_LESS_OR_EQUAL;
      d.depth_format = kDepthFormat;
      auto p = create_pipeline(device->device(), d);
      if (!p) return fail(std::move(p).error());
      shadow_pipeline_cache.emplace(std::move(key), *p);
      slot.shadow_pipeline = *p;
    }
  }
  slot.live = true;
  info.live = true;
  // True for any material with a shadow pipeline of its own, including one that has it only for
  // its vertex layout.
  info.masked_shadow = slot.shadow_pipeline != VK_NULL_HANDLE;
  info.layout = slot.recipe.vertex_layout;
  // Slots are never reused (see add_mesh).
  materials.push_back(std::move(slot));
  // The two vectors grow together: one id indexes both.
  material_info.push_back(info);
  return MaterialId{static_cast<std::uint32_t>(materials.size() - 1)};
}

// ---- images ----

Result<ImageSlot> Renderer::Impl::upload_image(const Image& data) {
  if (data.width == 0 || data.height == 0 || data.depth_or_layers == 0 || data.mip_levels == 0) {
    return Error("image with an empty size");
  }
  // Checked before any copy, since the regions below are worked out from the description and would
  // otherwise read past the end of the pixels.
  if (data.data.size() != data.expected_size()) {
    return Error::format("image has {} bytes of pixels, {} expected", data.data.size(), data.expected_size());
  }
  const bool volume = data.dimension == ImageDimension::D3;
  ImageCreateInfo ci;
  ci.format = to_vk(data.format);
  // A volume uses the third size as depth and has one layer; an array has depth 1 and uses it as
  // its layer count.
  ci.extent = {data.width, data.height, volume ? data.depth_or_layers : 1};
  ci.mips = data.mip_levels;
  ci.layers = volume ? 1 : data.depth_or_layers;
  ci.type = data.dimension == ImageDimension::D3 ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  ci.view_type = data.dimension == ImageDimension::D3       ? VK_IMAGE_VIEW_TYPE_3D
                 : data.dimension == ImageDimension::D2Array ? VK_IMAGE_VIEW_TYPE_2D_ARRAY
                                                            : VK_IMAGE_VIEW_TYPE_2D;
  ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  auto img = create_image(gpu(), ci);
  if (!img) return std::move(img).error().context("creating an image");
  auto staging = create_buffer(gpu(), data.data.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
  if (!staging) {
    destroy_image(gpu(), *img);
    return std::move(staging).error();
  }
  std::memcpy(staging->mapped(), data.data.data(), data.data.size());
  std::vector<VkBufferImageCopy> regions;
  VkDeviceSize offset = 0;
  std::uint32_t bpt = bytes_per_pixel(data.format);
  // The pixels are expected layer by layer, each with all its mips from the largest down. For one
  // 8x2 layer at 4 bytes per pixel the levels 8x2, 4x1 and 2x1 start at offsets 0, 64 and 80. Each
  // size halves but stops at 1.
  for (std::uint32_t layer = 0; layer < ci.layers; ++layer) {
    for (std::uint32_t mip = 0; mip < data.mip_levels; ++mip) {
      VkBufferImageCopy r{};
      r.bufferOffset = offset;
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, layer, 1};
      r.imageExtent = {std::max(1u, ci.extent.width >> mip), std::max(1u, ci.extent.height >> mip),
                       std::max(1u, ci.extent.depth >> mip)};
      regions.push_back(r);
      offset += VkDeviceSize(r.imageExtent.width) * r.imageExtent.height * r.imageExtent.depth * bpt;
    }
  }
  // The new image has nothing to preserve, so its contents are discarded on the way to the copy.
  // The staging buffer is destroyed right afterwards, which relies on submit_now() returning only
  // when the copy is done.
  Status st = gpu().submit_now([&](VkCommandBuffer cmd) {
    use_image(cmd, *img, ImageUse::CopyDest, Contents::Discard);
    vkCmdCopyBufferToImage(cmd, staging->buffer, img->image, layout_of(ImageUse::CopyDest),
                           static_cast<std::uint32_t>(regions.size()), regions.data());
    use_image(cmd, *img, ImageUse::Sampled);
  });
  destroy_buffer(gpu(), *staging);
  if (!st) {
    destroy_image(gpu(), *img);
    return std::move(st).error();
  }
  // The sampler comes from the device's cache and is shared, so only the image is destroyed with
  // the slot.
  return ImageSlot{true, *img, device->sampler(data.sampler), data.dimension};
}

Result<ImageId> Renderer::Impl::add_image_impl(const Image& data) {
  auto slot = upload_image(data);
  if (!slot) return std::move(slot).error();
  images.push_back(*slot);
  return ImageId{static_cast<std::uint32_t>(images.size() - 1)};
}

// Copies the handles into the closure, so the caller may overwrite or reuse the slot straight
// away.
void Renderer::Impl::bury_image(const ImageSlot& slot) {
  device->bury([this, dead = slot.image]() mutable { destroy_image(gpu(), dead); });
}

// ---- public API ----

Renderer::Renderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
Renderer::~Renderer() = default;

// The order matters: the context carries the device, init() makes the shared objects, and only
// then can targets be created. An early return destroys the Impl, whose destructor copes with a
// half-finished start.
Result<std::unique_ptr<Renderer>> Renderer::create_offscreen(const RendererOptions& options, ShaderLibrary shaders) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  GpuContextOptions co;
  co.validation = options.validation;
  auto ctx = create_gpu_context(co);
  if (!ctx) return std::move(ctx).error().context("starting the renderer");
  impl->device = std::make_unique<RenderDevice>(std::move(*ctx), std::move(shaders));
  if (auto s = impl->init(); !s) return std::move(s).error().context("starting the renderer");
  if (auto s = impl->create_targets(options.width, options.height); !s) {
    return std::move(s).error().context("starting the renderer");
  }
  return std::unique_ptr<Renderer>(new Renderer(std::move(impl)));
}

const AdapterInfo& Renderer::adapter() const { return impl_->gpu().adapter; }
bool Renderer::presents_directly() const { return impl_->direct_present; }
std::uint32_t Renderer::width() const { return impl_->targets.extent.width; }
std::uint32_t Renderer::height() const { return impl_->targets.extent.height; }
std::uint64_t Renderer::validation_errors() const { return impl_->gpu().validation_errors.load(); }
const FrameStats& Renderer::last_frame_stats() const { return impl_->stats; }
void Renderer::set_batching(bool on) { impl_->options.batching = on; }
// Only marks the swapchain as stale when the setting really changes, so follow_window() may call
// it every frame without forcing a rebuild.
void Renderer::set_vsync(bool on) {
  if (impl_->options.vsync == on) return;
  impl_->options.vsync = on;
  if (impl_->uses_swapchain()) impl_->swapchain_stale = true;
}
// Sizes below 16 are raised to 16. The call only records the option and resizes nothing itself.
void Renderer::set_shadow_map_size(std::uint32_t size) { impl_->options.shadow_map_size = std::max(size, 16u); }

namespace {

// The mesh's vertices as its layout stores them.
Result<GpuBuffer> upload_vertices(GpuContext& gpu, const MeshData& mesh, VkBufferUsageFlags usage) {
  // The size follows from the layout's stride, which for a compact mesh has to agree with
  // CompactVertex, the type the data is packed into below.
  const VkDeviceSize bytes = mesh.vertices.size() * vertex_stride(mesh.layout);
  if (mesh.layout == VertexLayout::Standard) return create_buffer_with_data(gpu, mesh.vertices.data(), bytes, usage);
  std::vector<CompactVertex> packed(mesh.vertices.size());
  std::transform(mesh.vertices.begin(), mesh.vertices.end(), packed.begin(), compact_vertex);
  return create_buffer_with_data(gpu, packed.data(), bytes, usage);
}

}  // namespace

Result<MeshSlot> Renderer::Impl::upload_mesh(const MeshData& mesh) {
  // An empty mesh is a live slot without buffers that draws nothing: an
  // overlay emptied by an update keeps its id and its entity simply shows nothing.
  if (mesh.vertices.empty() || mesh.indices.empty()) {
    if (!mesh.skin.empty()) return Error("empty mesh with skin influences");
    return MeshSlot{true, {}, {}, 0, mesh.topology, 0, {}};
  }
  for (std::uint32_t i : mesh.indices) {
    // Rejects the whole mesh for one bad index: with 4 vertices the largest allowed is 3. The GPU
    // would otherwise fetch vertices from outside the buffer.
    if (i >= mesh.vertices.size()) return Error::format("mesh index {} beyond {} vertices", i, mesh.vertices.size());
  }
  const bool skinned = !mesh.skin.empty();
  // There is one influence per vertex, matched by position in the two arrays.
  if (skinned && mesh.skin.size() != mesh.vertices.size()) {
    return Error::format("mesh with {} skin influences for {} vertices", mesh.skin.size(), mesh.vertices.size());
  }
  if (skinned && mesh.layout != VertexLayout::Standard) return Error("a skinned mesh has the standard vertex layout");
  // A skinned mesh is the source its posed copies are made and skinned from.
  const VkBufferUsageFlags copy = skinned ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT : 0;
  auto vb = upload_vertices(gpu(), mesh, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | copy);
  if (!vb) return std::move(vb).error().context("uploading a mesh");
  auto ib = create_buffer_with_data(gpu(), mesh.indices.data(), mesh.indices.size() * sizeof(std::uint32_t),
                                    VK_BUFFER_USAGE_INDEX_BUFFER_BIT | copy);
  if (!ib) {
    // From here on, each failure has to free the buffers made before it, because no slot owns them
    // yet.
    destroy_buffer(gpu(), *vb);
    return std::move(ib).error().context("uploading a mesh");
  }
  MeshSlot slot{true, *vb, *ib, static_cast<std::uint32_t>(mesh.indices.size()), mesh.topology,
                static_cast<std::uint32_t>(mesh.vertices.size()), {}};
  if (skinned) {
    auto sb = create_buffer_with_data(gpu(), mesh.skin.data(), mesh.skin.size() * sizeof(SkinInfluence),
                                      VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    if (!sb) {
      destroy_buffer(gpu(), *vb);
      destroy_buffer(gpu(), *ib);
      return std::move(sb).error().context("uploading a mesh");
    }
    slot.skin = *sb;
  }
  return slot;
}

// Works on a copy of the slot, so the caller can replace it as soon as this returns. A mesh with
// shared indices gives back its hold on the list instead of destroying the buffer.
void Renderer::Impl::bury_mesh(const MeshSlot& slot) {
  device->bury([this, dead = slot]() mutable {
    destroy_buffer(gpu(), dead.vertices);
    if (!dead.shared.valid()) destroy_buffer(gpu(), dead.indices);
    destroy_buffer(gpu(), dead.skin);
  });
  // Buried in the same frame as the mesh: no frame in flight reads either afterwards.
  if (slot.shared.valid()) release_shared_indices(slot.shared);
}

// Holds are counted as one for the adder plus one for each mesh. A list with two meshes starts to
// die at 3: removing the list leaves 2, removing the meshes 1 and then 0, and only then is the
// buffer buried.
void Renderer::Impl::release_shared_indices(SharedIndicesId id) {
  SharedIndicesSlot* s = live_slot(shared_indices, id);
  if (!s || s->holds == 0) return;
  if (--s->holds > 0) return;
  device->bury([this, dead = s->buffer]() mutable { destroy_buffer(gpu(), dead); });
  *s = SharedIndicesSlot{};
}

Result<SharedIndicesId> Renderer::add_shared_indices(std::span<const std::uint32_t> indices, Topology topology) {
  Impl& r = *impl_;
  // Besides being useless, an empty list would have no largest element to dereference below.
  if (indices.empty()) return Error("a shared index list needs indices");
  if (indices.size() > std::numeric_limits<std::uint32_t>::max()) return Error("too many shared indices");
  auto buffer = create_buffer_with_data(r.gpu(), indices.data(), indices.size_bytes(), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  if (!buffer) return std::move(buffer).error().context("uploading shared indices");
  // Keeps the largest index, so each mesh added later is checked against the list with one
  // comparison instead of a pass over all the indices. The final 1 is the adder's own hold.
  r.shared_indices.push_back({true, *buffer, static_cast<std::uint32_t>(indices.size()),
                              *std::max_element(indices.begin(), indices.end()), topology, 1});
  return SharedIndicesId{static_cast<std::uint32_t>(r.shared_indices.size() - 1)};
}

// Twice, or after the list went, is harmless: the adder holds it once.
void Renderer::remove_shared_indices(SharedIndicesId id) {
  Impl& r = *impl_;
  // Meshes can keep the slot live after the adder let go, so the separate flag is what stops a
  // second call from taking away one of their holds.
  if (id.index < r.shared_indices.size() && r.shared_indices[id.index].live && !r.shared_indices[id.index].released) {
    r.shared_indices[id.index].released = true;
    r.release_shared_indices(id);
  }
}

Result<MeshId> Renderer::add_mesh(const MeshData& mesh, SharedIndicesId indices) {
  Impl& r = *impl_;
  SharedIndicesSlot* shared = live_slot(r.shared_indices, indices);
  // A released list takes no new meshes, even while older ones still draw with it.
  if (!shared || shared->released) return Error("unknown shared index list");
  if (!mesh.indices.empty()) return Error("a mesh drawn with shared indices has none of its own");
  if (!mesh.skin.empty()) return Error("a mesh drawn with shared indices has no skin influences");
  if (mesh.topology != shared->topology) return Error("a mesh and its shared indices differ in topology");
  if (shared->max_index >= mesh.vertices.size()) {
    return Error::format("shared index {} beyond {} vertices", shared->max_index, mesh.vertices.size());
  }
  auto vb = upload_vertices(r.gpu(), mesh, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  if (!vb) return std::move(vb).error().context("uploading a mesh");
  // Counted only after the upload has succeeded, so the error paths above have nothing to give
  // back.
  ++shared->holds;
  r.meshes.push_back(MeshSlot{true, *vb, shared->buffer, shared->count, mesh.topology,
                              static_cast<std::uint32_t>(mesh.vertices.size()), {}, indices});
  r.mesh_info.push_back({true, mesh.aabb, false, mesh.layout});
  return MeshId{static_cast<std::uint32_t>(r.meshes.size() - 1)};
}

// Slots are never reused, so an id kept after its mesh was removed cannot name another mesh.
Result<MeshId> Renderer::add_mesh(const MeshData& mesh) {
  Impl& r = *impl_;
  auto slot = r.upload_mesh(mesh);
  if (!slot) return std::move(slot).error();
  r.meshes.push_back(*slot);
  r.mesh_info.push_back({true, mesh.aabb, slot->index_count == 0, mesh.layout});
  return MeshId{static_cast<std::uint32_t>(r.meshes.size() - 1)};
}

Status Renderer::update_mesh(MeshId id, const MeshData& mesh) {
  Impl& r = *impl_;
  // The new buffers are made before the old ones are buried, so a failed upload leaves the mesh as
  // it was. A mesh that drew with shared indices has its own from here on, and bury_mesh() gives
  // back its hold on the list.
  MeshSlot* m = live_slot(r.meshes, id);
  if (!m) return Error("unknown mesh");
  auto slot = r.upload_mesh(mesh);
  if (!slot) return std::move(slot).error();
  r.bury_mesh(*m);
  *m = *slot;
  r.mesh_info[id.index] = {true, mesh.aabb, slot->index_count == 0, mesh.layout};
  return core::ok();
}

Status Renderer::set_mesh_indices(MeshId id, SharedIndicesId indices) {
  Impl& r = *impl_;
  MeshSlot* m = live_slot(r.meshes, id);
  // Only for meshes made with a shared list: a mesh with its own buffer would lose the one
  // reference to it.
  if (!m || !m->shared.valid()) return Error("not a mesh drawn with shared indices");
  SharedIndicesSlot* shared = live_slot(r.shared_indices, indices);
  if (!shared || shared->released) return Error("unknown shared index list");
  if (m->shared == indices) return core::ok();
  if (shared->topology != m->topology) return Error("a mesh and its shared indices differ in topology");
  if (shared->max_index >= m->vertex_count) {
    return Error::format("shared index {} beyond {} vertices", shared->max_index, m->vertex_count);
  }
  // The new hold is taken before the old one is released, and the mesh already points at the new
  // buffer by the time the old list may go.
  ++shared->holds;
  const SharedIndicesId old = m->shared;
  m->indices = shared->buffer;
  m->index_count = shared->count;
  m->shared = indices;
  // A frame in flight may still draw with the old list: its buffer is buried, not freed.
  r.release_shared_indices(old);
  return core::ok();
}

// Counts live slots only. The images include the built-in white one, so their number does not drop
// to 0 when the caller has removed all of its own.
ResourceCounts Renderer::resource_counts() const {
  const Impl& r = *impl_;
  auto live = [](const auto& slots) {
    return static_cast<std::size_t>(std::count_if(slots.begin(), slots.end(), [](const auto& s) { return s.live; }));
  };
  return {live(r.meshes), live(r.materials), live(r.images), live(r.shared_indices)};
}

void Renderer::remove_mesh(MeshId id) {
  Impl& r = *impl_;
  MeshSlot* m = live_slot(r.meshes, id);
  if (!m) return;
  // The slot must be buried while it still holds its handles; afterwards it is only marked dead in
  // both vectors, and its index is not given out again.
  r.bury_mesh(*m);
  m->live = false;
  r.mesh_info[id.index].live = false;
}

Result<ImageId> Renderer::add_image(const Image& image) { return impl_->add_image_impl(image); }

Status Renderer::update_image(ImageId id, const Image& image) {
  Impl& r = *impl_;
  ImageSlot* slot = live_slot(r.images, id);
  if (!slot) return Error("unknown image");
  // The kind of view is built into the shaders that read the image, so it cannot change under
  // them. Size, format and mip count may.
  if (slot->dimension != image.dimension) return Error("an image keeps its dimension (2D, 2D array or 3D)");
  auto fresh = r.upload_image(image);
  if (!fresh) return std::move(fresh).error();
  r.bury_image(*slot);
  *slot = *fresh;
  r.retarget_bindings(id, id);
  return core::ok();
}

void Renderer::remove_image(ImageId id) {
  Impl& r = *impl_;
  ImageSlot* slot = live_slot(r.images, id);
  // The white image cannot be removed, because every binding of a removed image is pointed at it.
  if (!slot || id == r.white) return;
  // Goes before the burial: the materials and passes are marked for rewriting, and each frame slot
  // switches to white before it draws again, while the old image outlives the frames in flight.
  r.retarget_bindings(id, r.white);
  r.bury_image(*slot);
  slot->live = false;
}

Result<MaterialId> Renderer::add_material(const StandardMaterial& base, const MaterialExtension& extension) {
  Impl& r = *impl_;
  if (base.base_color_texture.valid() && !live_slot(r.images, base.base_color_texture)) {
    return Error("standard material names an unknown texture");
  }
  MaterialSlot slot;
  slot.standard = true;
  slot.base = base;
  ImageId tex = base.base_color_texture.valid() ? base.base_color_texture : r.white;
  // Bindings 0 to 2 are fixed for the standard shader: uniform, texture, sampler. set_standard()
  // counts on the uniform being at 0, and an extension's own bindings must start at
  // kFirstExtensionBinding.
  slot.set.bindings = {uniform_binding(0, standard_uniform(base)), texture_binding(1, tex), sampler_binding(2, tex)};
  for (const MaterialBinding& b : extension.bindings) {
    if (b.binding < kFirstExtensionBinding) {
      return Error::format("extension binding {} is below {}", b.binding, kFirstExtensionBinding);
    }
    slot.set.bindings.push_back(b);
  }
  slot.recipe.vertex = extension.vertex_shader.empty() ? std::string(kStandardShader) : extension.vertex_shader;
  slot.recipe.fragment =
      extension.fragment_shader.empty() ? std::string(kStandardShader) : extension.fragment_shader;
  slot.recipe.double_sided = base.double_sided;
  slot.recipe.depth_bias = base.depth_bias;
  // The texture is fixed with the material: without one, its lookup is compiled out.
  slot.recipe.engine_constants = {{kBaseTextureConstant, base.base_color_texture.valid() ? 1u : 0u}};
  slot.recipe.constants = extension.constants;
  slot.recipe.vertex_layout = extension.vertex_layout;
  // A value that is not finite becomes 0, which means no opaque part; others are limited to 0 to
  // 1, so 1.5 counts as 1.
  slot.recipe.opaque_above = std::isfinite(base.opaque_above) ? std::clamp(base.opaque_above, 0.0f, 1.0f) : 0.0f;
  // The first field, live, stays false until add_material_slot() has finished.
  MaterialInfo info{false, base.alpha_mode, extension.casts_shadows};
  info.opaque_part = base.alpha_mode == AlphaMode::Blend && slot.recipe.opaque_above > 0.0f;
  // Cut-out standard materials test their texture in shadows too.
  Impl::ShadowStage shadow;
  if (base.alpha_mode == AlphaMode::Mask) shadow = {"shaders/shadow_mask.wgsl", "shaders/shadow_mask.wgsl"};
  return r.add_material_slot(std::move(slot), info, shadow);
}

// Passes the caller's bindings and shaders through. Only the vertex stage falls back to the
// standard shader. The slot is not marked standard, so set_standard() refuses it and its uniforms
// change through set_material_uniform().
Result<MaterialId> Renderer::add_material(const CustomMaterial& material) {
  MaterialSlot slot;
  slot.set.bindings = material.bindings;
  slot.recipe.vertex = material.vertex_shader.empty() ? std::string(kStandardShader) : material.vertex_shader;
  slot.recipe.fragment = material.fragment_shader;
  slot.recipe.double_sided = material.double_sided;
  slot.recipe.depth_write = material.depth_write;
  slot.recipe.constants = material.constants;
  slot.recipe.vertex_layout = material.vertex_layout;
  MaterialInfo info{false, material.alpha_mode, material.casts_shadows};
  return impl_->add_material_slot(std::move(slot), info,
                                  {material.shadow_vertex_shader, material.shadow_fragment_shader});
}

Status Renderer::set_material_uniform(MaterialId id, std::uint32_t binding, std::span<const std::byte> bytes) {
  MaterialSlot* m = live_slot(impl_->materials, id);
  if (!m) return Error("unknown material");
  return set_uniform(m->set, binding, bytes);
}

// Constants are compiled into pipelines, so changing them means making new ones. The pipeline for
// the current variant is built from a copy of the recipe first; if that fails, the material goes
// on drawing with the old constants.
Status Renderer::set_material_constants(MaterialId id, std::span<const ShaderConstant> constants) {
  Impl& r = *impl_;
  MaterialSlot* m = live_slot(r.materials, id);
  if (!m) return Error("unknown material");
  if (auto s = check_material_constants(constants); !s) return s;
  MaterialPipeline recipe = m->recipe;
  recipe.constants.assign(constants.begin(), constants.end());
  auto p = r.mesh_pipeline(recipe, r.last_variant, m->layout);
  if (!p) return std::move(p).error();
  // The old pipelines stay in the cache (a frame in flight may draw with them).
  m->recipe = std::move(recipe);
  // The pipelines of the other variants and of the opaque part were made with the old constants.
  // Once cleared, prepare_pipelines() makes them again when a draw list needs them.
  m->pipelines = {};
  m->unmade = {};
  m->opaque_part = {};
  m->opaque_part_unmade = {};
  m->pipelines[r.last_variant] = *p;
  return core::ok();
}

Status Renderer::set_standard(MaterialId id, const StandardMaterial& base) {
  MaterialSlot* m = live_slot(impl_->materials, id);
  if (!m || !m->standard) return Error("not a standard material");
  // These fields were built into the pipeline, the bindings or the material's info when it was
  // made, so a new uniform alone could not carry the change.
  if (base.alpha_mode != m->base.alpha_mode || base.double_sided != m->base.double_sided ||
      base.depth_bias != m->base.depth_bias || base.base_color_texture != m->base.base_color_texture ||
      base.opaque_above != m->base.opaque_above) {
    return Error("alpha mode, opaque part, sides, depth bias and texture are fixed when the material is made");
  }
  m->base = base;
  auto u = standard_uniform(base);
  return set_material_uniform(id, 0, std::as_bytes(std::span(&u, 1)));
}

void Renderer::remove_material(MaterialId id) {
  Impl& r = *impl_;
  MaterialSlot* m = live_slot(r.materials, id);
  if (!m) return;
  // Once dead, the material is skipped by sync_binding_sets(), which must no longer write to a set
  // that is about to go.
  m->live = false;
  r.material_info[id.index].live = false;
  // Moving the set out leaves an empty one in the slot, so its buffers have one owner, the
  // closure. Holding a reference to the Impl is sound because its destructor drains the graveyard
  // first. The pipelines stay in the cache.
  r.device->bury([&r, dead = std::exchange(m->set, BindingSet{})]() mutable {
    for (VkDescriptorSet s : dead.sets) r.device->free_set(s);
    r.destroy_binding_set(dead);
  });
}

Result<PostPassId> Renderer::add_post_pass(const PostPassDesc& desc) {
  Impl& r = *impl_;
  PostPassSlot slot;
  slot.stage = desc.stage;
  slot.extra.bindings = desc.bindings;
  // Undoes whatever was made so far.
  auto fail = [&](Error e) -> Result<PostPassId> {
    for (const auto& sets : slot.sets) {
      for (VkDescriptorSet set : sets) r.device->free_set(set);
    }
    // May still be a null handle when the binding set already failed; Vulkan ignores destroying
    // one.
    vkDestroyPipeline(r.device->device(), slot.pipeline.pipeline, nullptr);
    r.destroy_binding_set(slot.extra);
    return std::move(e).context(fmt::format("creating the post-process pass \"{}\"", desc.name));
  };
  if (auto s = r.make_binding_set(slot.extra, true); !s) return fail(std::move(s).error());
  // The pass draws into the HDR format, and its own bindings are set 0, which also holds the
  // source image and sampler.
  auto p = r.device->fullscreen_pipeline(desc.fragment_shader, std::span(&slot.extra.layout, 1), kHdrFormat);
  if (!p) return fail(std::move(p).error());
  slot.pipeline = *p;
  for (std::uint32_t f = 0; f < kFramesInFlight; ++f) {
    // One set for each possible source image in each frame slot, so switching the source between
    // passes needs no descriptor writes while recording. The extra bindings are the same in all of
    // them.
    for (VkDescriptorSet& set : slot.sets[f]) {
      auto allocated = r.device->allocate_set(slot.extra.layout);
      if (!allocated) return fail(std::move(allocated).error());
      set = *allocated;
      r.write_binding_descriptors(slot.extra, f, set);
    }
  }
  slot.live = true;
  r.post_passes.push_back(std::move(slot));
  // The source image bindings are written with the targets (they change on resize).
  r.write_post_sources(r.post_passes.back());
  return PostPassId{static_cast<std::uint32_t>(r.post_passes.size() - 1)};
}

Status Renderer::set_post_pass_uniform(PostPassId id, std::uint32_t binding, std::span<const std::byte> bytes) {
  PostPassSlot* p = live_slot(impl_->post_passes, id);
  if (!p) return Error("unknown post-process pass");
  return set_uniform(p->extra, binding, bytes);
}

void Renderer::set_post_pass_enabled(PostPassId id, bool enabled) {
  if (PostPassSlot* p = live_slot(impl_->post_passes, id)) p->enabled = enabled;
}

// Waits for the GPU because destroying the targets below is immediate, not deferred. With a
// swapchain nothing is rebuilt here: it is only marked stale, and the given size is checked for
// zero but not otherwise used.
Status Renderer::resize(std::uint32_t width, std::uint32_t height) {
  Impl& r = *impl_;
  if (width == 0 || height == 0) return Error("cannot render to an empty target");
  vkDeviceWaitIdle(r.device->device());
  if (r.uses_swapchain()) {
    r.swapchain_stale = true;
    return core::ok();
  }
  r.destroy_targets();
  return r.create_targets(width, height);
}

Status Renderer::render(const Scene& scene) {
  // Forgets any span of views, so that this frame draws the given scene alone.
  impl_->frame_views = {};
  return impl_->render(scene);
}

Status Renderer::render(std::span<const Scene> views) {
  if (views.empty()) return Error("a frame needs at least one view");
  // The span is borrowed for this call only. It is cleared again after drawing, so the renderer
  // keeps no pointer to scenes the caller may change or free.
  impl_->frame_views = views;
  Status st = impl_->render(views.front());
  impl_->frame_views = {};
  impl_->drawn_views.clear();
  return st;
}

Result<ImageId> Renderer::add_render_target(std::uint32_t width, std::uint32_t height) {
  return impl_->add_render_target(width, height);
}

// Slow by design: it waits for the device to be idle and submits a copy of its own. Only render
// targets are accepted, and the size assumes 4 bytes per pixel.
Result<Pixels> Renderer::read_image(ImageId id) {
  Impl& r = *impl_;
  if (id.index >= r.images.size() || !r.images[id.index].live || !r.images[id.index].render_target) {
    return Error("not a render target");
  }
  vkDeviceWaitIdle(r.device->device());
  GpuImage& image = r.images[id.index].image;
  Pixels px;
  px.width = image.extent.width;
  px.height = image.extent.height;
  VkDeviceSize size = VkDeviceSize(px.width) * px.height * 4;
  auto buf = create_buffer(r.gpu(), size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
  if (!buf) return std::move(buf).error();
  Status st = r.gpu().submit_now([&](VkCommandBuffer cmd) {
    use_image(cmd, image, ImageUse::CopySource);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {px.width, px.height, 1};
    vkCmdCopyImageToBuffer(cmd, image.image, layout_of(ImageUse::CopySource), buf->buffer, 1, &region);
    // Puts the image back into the state in which materials sample it, since later frames expect
    // to find it so.
    use_image(cmd, image, ImageUse::Sampled);
  });
  if (st) px.rgba.assign(buf->mapped(), buf->mapped() + size);
  destroy_buffer(r.gpu(), *buf);
  if (!st) return std::move(st).error();
  return px;
}

void Renderer::request_capture() { impl_->capture_requested = true; }

// Does no GPU work: the job waits in the list until a frame records it, and take_capture() is then
// polled with the id.
CaptureId Renderer::capture(std::optional<ImageId> image) {
  CaptureJob job;
  job.id = impl_->next_capture++;
  job.image = image;
  impl_->captures.push_back(std::move(job));
  return CaptureId{impl_->captures.back().id};
}

bool Renderer::capture_waiting() const {
  // Jobs already recorded or failed need no further frame, so they do not count. render_frame()
  // asks this before it skips a frame with nothing to draw.
  return std::any_of(impl_->captures.begin(), impl_->captures.end(),
                     [](const CaptureJob& j) { return !j.recorded && !j.error; });
}

// Empty means not ready yet, ask again. A result, good or bad, is handed out once: the job is
// erased with it, and a second call reports an unknown capture.
std::optional<Result<Pixels>> Renderer::take_capture(CaptureId id) {
  Impl& r = *impl_;
  auto it = std::find_if(r.captures.begin(), r.captures.end(), [&](const CaptureJob& j) { return j.id == id.value; });
  if (it == r.captures.end()) return Result<Pixels>(Error("unknown capture"));
  if (it->error) {
    Error e = *it->error;
    r.captures.erase(it);
    return Result<Pixels>(std::move(e));
  }
  if (!it->recorded) return std::nullopt;
  // Done once its slot's fence is signalled, or a later frame reused the slot
  // (which waited for it).
  const std::uint64_t submitted = r.device->frames_submitted();
  // With two frames in flight, a job recorded in frame 10 used slot 0. Up to a count of 10 that
  // frame is not submitted; at 11 or 12 the slot's fence decides; from 13 on frame 12 has reused
  // the slot, so the copy is complete and the fence, now another frame's, is not asked.
  if (submitted <= it->frame + kFramesInFlight) {
    const VkFence fence = r.frames[it->frame % kFramesInFlight].fence;
    if (submitted <= it->frame || vkGetFenceStatus(r.device->device(), fence) != VK_SUCCESS) return std::nullopt;
  }
  Pixels px;
  px.width = it->extent.width;
  px.height = it->extent.height;
  px.rgba.assign(it->buffer.mapped(), it->buffer.mapped() + std::size_t(px.width) * px.height * 4);
  if (it->format == VK_FORMAT_B8G8R8A8_SRGB || it->format == VK_FORMAT_B8G8R8A8_UNORM) {
    // Swaps blue and red in each pixel and leaves green and alpha, so callers get RGBA whatever
    // the surface format was.
    for (std::size_t i = 0; i + 3 < px.rgba.size(); i += 4) std::swap(px.rgba[i], px.rgba[i + 2]);
  }
  destroy_buffer(r.gpu(), it->buffer);
  r.captures.erase(it);
  return Result<Pixels>(std::move(px));
}

Result<Pixels> Renderer::read_pixels() {
  Impl& r = *impl_;
  if (r.window) {
    // A window's image is not read back directly: the pixels are those of the last captured frame,
    // so request_capture() and a frame have to come first.
    if (!r.captured) return Error("no window frame captured yet");
    vkDeviceWaitIdle(r.device->device());
    Pixels px;
    px.width = r.capture_extent.width;
    px.height = r.capture_extent.height;
    px.rgba.assign(r.capture.mapped(), r.capture.mapped() + std::size_t(px.width) * px.height * 4);
    const bool bgra = r.capture_format == VK_FORMAT_B8G8R8A8_SRGB || r.capture_format == VK_FORMAT_B8G8R8A8_UNORM;
    if (bgra) {
      for (std::size_t i = 0; i + 3 < px.rgba.size(); i += 4) std::swap(px.rgba[i], px.rgba[i + 2]);
    }
    return px;
  }
  // Off screen the target itself still holds the last frame, and it is copied out on demand
  // without any request beforehand.
  vkDeviceWaitIdle(r.device->device());
  Pixels px;
  px.width = r.targets.extent.width;
  px.height = r.targets.extent.height;
  VkDeviceSize size = VkDeviceSize(px.width) * px.height * 4;
  auto buf = create_buffer(r.gpu(), size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
  if (!buf) return std::move(buf).error();
  Status st = r.gpu().submit_now([&](VkCommandBuffer cmd) {
    use_image(cmd, r.targets.offscreen, ImageUse::CopySource);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {px.width, px.height, 1};
    vkCmdCopyImageToBuffer(cmd, r.targets.offscreen.image, layout_of(ImageUse::CopySource), buf->buffer, 1, &region);
  });
  if (st) px.rgba.assign(buf->mapped(), buf->mapped() + size);
  destroy_buffer(r.gpu(), *buf);
  if (!st) return std::move(st).error();
  return px;
}

Result<HdrPixels> Renderer::read_hdr() {
  Impl& r = *impl_;
  if (!r.hdr_captured) return Error("no HDR image captured yet");
  vkDeviceWaitIdle(r.device->device());
  // Picks the slot of the last submitted frame. After 7 frames, numbered 0 to 6, (7 + 2 - 1) % 2 =
  // 0, the slot of frame 6. Adding kFramesInFlight before subtracting keeps the unsigned sum from
  // wrapping at a count of 0.
  const GpuBuffer& last = r.hdr_readback[(r.device->frames_submitted() + kFramesInFlight - 1) % kFramesInFlight];
  HdrPixels px;
  px.width = r.targets.extent.width;
  px.height = r.targets.extent.height;
  std::size_t n = std::size_t(px.width) * px.height * 4;
  px.rgba.resize(n);
  const auto* half = reinterpret_cast<const std::uint16_t*>(last.mapped());
  // The buffer holds four 16-bit halves per pixel; each is widened to a float, with no tone
  // mapping or clamping.
  for (std::size_t i = 0; i < n; ++i) px.rgba[i] = glm::unpackHalf1x16(half[i]);
  return px;
}

Status Renderer::save_png(const std::filesystem::path& path) {
  auto px = read_pixels();
  if (!px) return std::move(px).error().context("taking a screenshot");
  return write_png(path, *px).context("taking a screenshot");
}

Status write_png(const std::filesystem::path& path, const Pixels& pixels) {
  // The pixel count must match the size exactly at 4 bytes each, since the encoder is handed both:
  // a 2x3 picture needs 24 bytes.
  if (pixels.width == 0 || pixels.height == 0 ||
      pixels.rgba.size() != std::size_t(pixels.width) * pixels.height * 4) {
    return Error("no pixels to write");
  }
  const std::vector<std::uint8_t> png = encode_png(pixels.width, pixels.height, pixels.rgba);
  if (png.empty()) return Error("encoding PNG failed");
  return core::write_file_atomic(path, png);
}

}  // namespace quarn::engine::render
