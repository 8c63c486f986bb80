#pragma once
// Turning a Scene into draws: frustum culling with each mesh's box, grouping
// of identical mesh + material instances into instanced draws, and back-to-
// front sorting of transparent instances. Pure CPU work, no Vulkan.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/render/scene.hpp"

namespace quarn::engine::render {

struct MeshInfo {
  bool live = false;
  Aabb aabb;
  bool empty = false;  // no triangles: nothing to draw
  VertexLayout layout = VertexLayout::Standard;
};

struct MaterialInfo {
  bool live = false;
  AlphaMode alpha = AlphaMode::Opaque;
  bool casts_shadows = true;
  bool masked_shadow = false;  // casts through its own shadow stage (cut-outs, vertex motion)
  VertexLayout layout = VertexLayout::Standard;  // of the meshes it draws
  bool opaque_part = false;  // blended, with an opaque part drawn first among the opaque
};

struct DrawBatch {
  MeshId mesh;
  MaterialId material;
  std::uint32_t first_instance = 0;  // into DrawList::transforms
  std::uint32_t instance_count = 0;
  bool opaque_part = false;  // the opaque part of a blended material (MaterialInfo::opaque_part)
};

struct DrawList {
  std::vector<glm::mat4> transforms;  // main-pass instances, then shadow casters
  std::vector<DrawBatch> opaque;      // opaque and alpha-mask, grouped
  std::vector<DrawBatch> transparent; // blend and additive, back to front
  std::vector<DrawBatch> shadow;      // casters, grouped by mesh; by material too where masked_shadow
  std::uint32_t culled = 0;
  std::uint32_t unmatched = 0;  // instances left out: mesh and material of different vertex layouts
  void clear();
};

struct DrawListOptions {
  bool batching = true;
  bool shadows = false;
  float shadow_distance = 0.0f;  // casters farther than this from the camera are left out
};

// Scratch space reused between frames so that building allocates nothing once warm.
struct DrawListScratch {
  struct Keyed {
    std::uint64_t key;
    std::uint32_t index;
  };
  std::vector<Keyed> opaque;
  std::vector<Keyed> transparent;
  std::vector<Keyed> shadow;
  // Grouping by key without a full sort: distinct keys, counts and output slots.
  std::unordered_map<std::uint64_t, std::uint32_t> group_of;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> groups;  // key, count then start
  std::vector<std::uint32_t> order;
  std::vector<Keyed> grouped;
};

void build_draw_list(const Scene& scene, float aspect, std::span<const MeshInfo> meshes,
                     std::span<const MaterialInfo> materials, const DrawListOptions& options,
                     DrawListScratch& scratch, DrawList& out);

}  // namespace quarn::engine::render
