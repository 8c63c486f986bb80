#pragma once
// What the renderer holds for the meshes, images, materials and post-process
// passes given to it; slots are indexed by their ids and never reused.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "gpu.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/render/post_process.hpp"
#include "render_device.hpp"

namespace quarn::engine::render {

struct MeshSlot {
  bool live = false;
  GpuBuffer vertices;
  GpuBuffer indices;  // the shared list's buffer when `shared` is valid (not owned)
  std::uint32_t index_count = 0;
  Topology topology = Topology::Triangles;
  std::uint32_t vertex_count = 0;
  GpuBuffer skin;  // a skinned mesh's influences (SkinInfluence per vertex), read by the skinning pass
  SharedIndicesId shared;
};

// An index list meshes share: held by its adder (until removed) and by every
// mesh that draws with it; its buffer is buried when the last hold goes.
struct SharedIndicesSlot {
  bool live = false;
  GpuBuffer buffer;
  std::uint32_t count = 0;
  std::uint32_t max_index = 0;  // the largest index: meshes need more vertices than that
  Topology topology = Topology::Triangles;
  std::uint32_t holds = 0;
  bool released = false;  // the adder's hold is gone
};

struct ImageSlot {
  bool live = false;
  GpuImage image;
  VkSampler sampler = VK_NULL_HANDLE;  // owned by the device's sampler cache
  ImageDimension dimension = ImageDimension::D2;
  bool render_target = false;  // views draw into it (Renderer::add_render_target)
};

// A descriptor set whose uniform bindings have one buffer per frame in flight.
// Changes reach a frame slot when that slot next starts a frame (its last
// frame has finished then): `version` counts changes of uniform bytes,
// `images_version` changes of the images its bindings name.
struct BindingSet {
  std::vector<MaterialBinding> bindings;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;  // owned by the device's layout cache
  std::array<VkDescriptorSet, kFramesInFlight> sets{};
  std::array<std::vector<GpuBuffer>, kFramesInFlight> buffers;  // one per uniform binding, in order
  std::uint64_t version = 1;
  std::array<std::uint64_t, kFramesInFlight> uploaded{};
  std::uint64_t images_version = 1;
  std::array<std::uint64_t, kFramesInFlight> images_written{};

  bool names(ImageId image) const;
};

// A material pipeline comes in one variant per light state of a frame
// (light_variant): bit 0 the sun's cascades are drawn, bit 1 a point light's
// shadow map is, bit 2 there is more than one directional light, bit 3 there
// are point lights. A frame draws with pipelines that have only the lookups
// and light loops it needs compiled in (llvmpipe runs a loop's whole body at
// least once, whatever its count).
inline constexpr std::uint32_t kLightVariants = 16;

// The engine's shader constants (pbr.glsl, standard_shade.glsl).
inline constexpr std::uint32_t kSunShadowsConstant = 0;
inline constexpr std::uint32_t kPointShadowsConstant = 1;
inline constexpr std::uint32_t kBaseTextureConstant = 2;
inline constexpr std::uint32_t kMoreSunsConstant = 3;
inline constexpr std::uint32_t kPointLightsConstant = 4;
inline constexpr std::uint32_t kOpaqueAboveConstant = 5;  // a float: 0, or the opaque part's alpha

// How a material's pipelines are made.
struct MaterialPipeline {
  std::string vertex;
  std::string fragment;
  AlphaMode alpha = AlphaMode::Opaque;
  bool double_sided = false;
  float depth_bias = 0.0f;
  bool depth_write = true;
  float opaque_above = 0.0f;  // Blend: alpha from which fragments are the opaque part's (0 none)
  VertexLayout vertex_layout = VertexLayout::Standard;
  std::vector<ShaderConstant> engine_constants;  // per material, below kFirstMaterialConstant
  std::vector<ShaderConstant> constants;         // the material's own
};

struct MaterialSlot {
  bool live = false;
  bool standard = false;
  StandardMaterial base;
  BindingSet set;
  VkPipelineLayout layout = VK_NULL_HANDLE;  // owned by the device's layout cache
  MaterialPipeline recipe;
  // By light variant, made when first drawn; owned by the renderer's pipeline cache.
  std::array<VkPipeline, kLightVariants> pipelines{};
  std::array<bool, kLightVariants> unmade{};  // tried and refused by the driver: not tried again
  // The opaque part of a blended material with opaque_above, drawn in the opaque pass.
  std::array<VkPipeline, kLightVariants> opaque_part{};
  std::array<bool, kLightVariants> opaque_part_unmade{};
  VkPipeline shadow_pipeline = VK_NULL_HANDLE;  // its own shadow stage, if any; cached
};

struct PostPassSlot {
  bool live = false;
  bool enabled = true;
  PostStage stage = PostStage::BeforeBloom;
  BindingSet extra;  // bindings from 2 up; its sets are unused (see sets below)
  FullscreenPipeline pipeline;
  // [frame][source image]: bindings 0 and 1 read that HDR image, 2 up are `extra`'s.
  std::array<std::array<VkDescriptorSet, 2>, kFramesInFlight> sets{};
};

}  // namespace quarn::engine::render
