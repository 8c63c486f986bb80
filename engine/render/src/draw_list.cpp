#include "draw_list.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quarn::engine::render {

void DrawList::clear() {
  transforms.clear();
  opaque.clear();
  transparent.clear();
  shadow.clear();
  culled = 0;
}

namespace {

// Orders floats as unsigned integers (for positive and negative values).
std::uint32_t sortable(float f) {
  std::uint32_t u = std::bit_cast<std::uint32_t>(f);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

template <typename KeyOf>
void emit(const std::vector<DrawListScratch::Keyed>& sorted, const Scene& scene, bool batching, KeyOf same,
          std::vector<DrawBatch>& batches, std::vector<glm::mat4>& transforms) {
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const Instance& inst = scene.instances[sorted[i].index];
    const auto first = static_cast<std::uint32_t>(transforms.size());
    transforms.push_back(inst.transform);
    if (batching && !batches.empty() && i > 0 && same(scene.instances[sorted[i - 1].index], inst) &&
        batches.back().first_instance + batches.back().instance_count == first) {
      ++batches.back().instance_count;
    } else {
      batches.push_back({inst.mesh, inst.material, first, 1});
    }
  }
}

}  // namespace

void build_draw_list(const Scene& scene, float aspect, std::span<const MeshInfo> meshes,
                     std::span<const MaterialInfo> materials, const DrawListOptions& options,
                     DrawListScratch& scratch, DrawList& out) {
  out.clear();
  scratch.opaque.clear();
  scratch.transparent.clear();
  scratch.shadow.clear();
  const Camera& cam = scene.camera;
  glm::mat4 view = cam.view_matrix();
  Frustum frustum = frustum_from(cam.projection_matrix(aspect) * view, false);
  glm::vec3 eye = cam.position();
  glm::vec3 forward = -glm::vec3(cam.world_from_view[2]);
  float shadow_d2 = options.shadow_distance * options.shadow_distance;

  for (std::uint32_t i = 0; i < scene.instances.size(); ++i) {
    const Instance& inst = scene.instances[i];
    if (inst.mesh.index >= meshes.size() || inst.material.index >= materials.size()) continue;
    const MeshInfo& mesh = meshes[inst.mesh.index];
    const MaterialInfo& mat = materials[inst.material.index];
    if (!mesh.live || !mat.live) continue;
    Aabb world = transform_aabb(mesh.aabb, inst.transform);
    bool opaque = mat.alpha == AlphaMode::Opaque || mat.alpha == AlphaMode::Mask;
    if (options.shadows && opaque && mat.casts_shadows && inst.casts_shadows) {
      glm::vec3 nearest = glm::clamp(eye, world.min, world.max);
      glm::vec3 d = nearest - eye;
      if (glm::dot(d, d) <= shadow_d2) scratch.shadow.push_back({inst.mesh.index, i});
    }
    if (!intersects(frustum, world.min, world.max)) {
      ++out.culled;
      continue;
    }
    if (opaque) {
      // Alpha-mask after opaque, then by material and mesh, so equal draws sit together.
      std::uint64_t key = (std::uint64_t(mat.alpha == AlphaMode::Mask) << 63) |
                          (std::uint64_t(inst.material.index & 0x7fffffu) << 40) |
                          (std::uint64_t(inst.mesh.index) & 0xffffffffffull);
      scratch.opaque.push_back({key, i});
    } else {
      float depth = glm::dot(world.center() - eye, forward);
      // Farthest first.
      scratch.transparent.push_back({~std::uint64_t(sortable(depth)), i});
    }
  }

  auto by_key = [](const DrawListScratch::Keyed& a, const DrawListScratch::Keyed& b) {
    return a.key < b.key || (a.key == b.key && a.index < b.index);
  };
  std::sort(scratch.opaque.begin(), scratch.opaque.end(), by_key);
  std::sort(scratch.transparent.begin(), scratch.transparent.end(), by_key);
  std::sort(scratch.shadow.begin(), scratch.shadow.end(), by_key);

  out.transforms.reserve(scratch.opaque.size() + scratch.transparent.size() + scratch.shadow.size());
  auto same_draw = [](const Instance& a, const Instance& b) { return a.mesh == b.mesh && a.material == b.material; };
  auto same_mesh = [](const Instance& a, const Instance& b) { return a.mesh == b.mesh; };
  emit(scratch.opaque, scene, options.batching, same_draw, out.opaque, out.transforms);
  emit(scratch.transparent, scene, options.batching, same_draw, out.transparent, out.transforms);
  emit(scratch.shadow, scene, options.batching, same_mesh, out.shadow, out.transforms);
}

}  // namespace quarn::engine::render
