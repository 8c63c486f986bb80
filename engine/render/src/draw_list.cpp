/*
 * Sorts a scene's visible instances into opaque, transparent and shadow batches that share one
 * transform array. Each instance is checked, tested as a shadow caster, culled against the view
 * and given a 64-bit key that encodes its place in a list. The opaque and shadow lists are then
 * grouped by key and the transparent one sorted by depth, before emit() writes transforms and
 * merges neighbours. Batches address transforms by position, so the array must keep the order in
 * which emit() wrote it.
 */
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
  unmatched = 0;
}

namespace {

// Orders floats as unsigned integers (for positive and negative values).
std::uint32_t sortable(float f) {
  // Negative floats grow in magnitude with their bits, so inverting them reverses that; positive
  // ones get the top bit and land above. -1 becomes 0x407fffff and 1 becomes 0xbf800000.
  std::uint32_t u = std::bit_cast<std::uint32_t>(f);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Material in bits 40..61, mesh below: instances of one draw share the key.
std::uint64_t material_mesh_key(const Instance& inst) {
  // Material 3 with mesh 7 gives 0x30000000007. Material indices must fit 22 bits, or two
  // materials could share a key.
  return (std::uint64_t(inst.material.index & 0x3fffffu) << 40) | (std::uint64_t(inst.mesh.index) & 0xffffffffffull);
}

// The opaque list's order, in bits 62..63: the opaque parts of blended
// materials first (what they cover fails the depth test unshaded), then
// opaque, then alpha-mask.
constexpr std::uint64_t kOpaquePartRank = 0, kOpaqueRank = 1, kMaskRank = 2;
constexpr int kRankShift = 62;

// Writes the instances in order; neighbours for which `same` holds share one
// draw; `part` says which are the opaque parts of blended materials.
template <typename Same, typename Part>
void emit(const std::vector<DrawListScratch::Keyed>& sorted, const Scene& scene, bool batching, Same same,
          Part part, std::vector<DrawBatch>& batches, std::vector<glm::mat4>& transforms) {
  // Continues after the lists already written: with 3 opaque instances, the transparent ones start
  // at 3.
  auto first = static_cast<std::uint32_t>(transforms.size());
  transforms.resize(transforms.size() + sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i, ++first) {
    const Instance& inst = scene.instances[sorted[i].index];
    transforms[first] = inst.transform;
    if (batching && !batches.empty() && i > 0 && same(sorted[i - 1], sorted[i]) &&
        batches.back().first_instance + batches.back().instance_count == first) {
      ++batches.back().instance_count;
    } else {
      // A batch takes its material from its first instance, which matters for shadow casters
      // grouped by mesh alone.
      batches.push_back({inst.mesh, inst.material, first, 1, part(sorted[i])});
    }
  }
}

// Stable counting sort by key: the few distinct keys are ordered, the many
// entries are moved once. Equal keys keep their scene order.
void group_by_key(std::vector<DrawListScratch::Keyed>& items, DrawListScratch& s) {
  s.group_of.clear();
  s.groups.clear();
  std::uint64_t last_key = ~0ull;
  std::uint32_t last_group = 0;
  for (const auto& it : items) {
    // Runs of one key skip the hash lookup. The empty test makes the first item create a group
    // whatever its key.
    if (it.key != last_key || s.groups.empty()) {
      auto [pos, fresh] = s.group_of.try_emplace(it.key, static_cast<std::uint32_t>(s.groups.size()));
      if (fresh) s.groups.push_back({it.key, 0});
      last_key = it.key;
      last_group = pos->second;
    }
    ++s.groups[last_group].second;
  }
  s.order.resize(s.groups.size());
  for (std::uint32_t i = 0; i < s.order.size(); ++i) s.order[i] = i;
  std::sort(s.order.begin(), s.order.end(), [&](std::uint32_t a, std::uint32_t b) { return s.groups[a].first < s.groups[b].first; });
  std::uint32_t start = 0;
  // Turns counts into start slots in key order. Keys 9, 4, 9 have counts 2 and 1, so 4 starts at 0
  // and 9 at 1, and the output is 4, 9, 9.
  for (std::uint32_t g : s.order) {
    std::uint32_t n = s.groups[g].second;
    s.groups[g].second = start;
    start += n;
  }
  s.grouped.resize(items.size());
  // No key passed in is all ones (opaque ranks end at 2, and masked shadow keys leave bit 62
  // clear), so the first item does the lookup.
  last_key = ~0ull;
  for (const auto& it : items) {
    if (it.key != last_key) {
      last_key = it.key;
      last_group = s.group_of[it.key];
    }
    // The start slot advances with each item, which keeps equal keys in their incoming order.
    s.grouped[s.groups[last_group].second++] = it;
  }
  // Swapping keeps both buffers' capacity for the next call.
  items.swap(s.grouped);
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
  Frustum frustum = frustum_from(cam.projection_matrix(aspect) * view);
  glm::vec3 eye = cam.position();
  glm::vec3 forward = -glm::vec3(cam.world_from_view[2]);

  for (std::uint32_t i = 0; i < scene.instances.size(); ++i) {
    const Instance& inst = scene.instances[i];
    // Stale or unknown handles are skipped without being counted; only a layout mismatch adds to
    // unmatched.
    if (inst.mesh.index >= meshes.size() || inst.material.index >= materials.size()) continue;
    const MeshInfo& mesh = meshes[inst.mesh.index];
    const MaterialInfo& mat = materials[inst.material.index];
    if (!mesh.live || mesh.empty || !mat.live) continue;
    if (mesh.layout != mat.layout) {
      ++out.unmatched;
      continue;
    }
    // A bounding sphere is cheaper to move and test than a box, and culls nearly as well.
    const glm::mat4& m = inst.transform;
    glm::vec3 local_c = mesh.aabb.center();
    glm::vec3 c = glm::vec3(m[0]) * local_c.x + glm::vec3(m[1]) * local_c.y + glm::vec3(m[2]) * local_c.z +
                  glm::vec3(m[3]);
    // The longest transformed axis sets the scale, so a stretch of (1, 3, 1) triples the radius.
    // Comparing squares leaves a single square root.
    float scale2 = std::max({glm::dot(glm::vec3(m[0]), glm::vec3(m[0])), glm::dot(glm::vec3(m[1]), glm::vec3(m[1])),
                             glm::dot(glm::vec3(m[2]), glm::vec3(m[2]))});
    float radius = glm::length(mesh.aabb.half_extents()) * std::sqrt(scale2);
    bool opaque = mat.alpha == AlphaMode::Opaque || mat.alpha == AlphaMode::Mask;
    // Runs before frustum culling, because a caster outside the view can still throw its shadow
    // into it. Such an instance also counts as culled.
    if (options.shadows && opaque && mat.casts_shadows && inst.casts_shadows) {
      glm::vec3 d = c - eye;
      // Adding the radius keeps casters that only partly reach in: distance 100 and radius 5 admit
      // centres up to 105.
      float reach = options.shadow_distance + radius;
      if (glm::dot(d, d) <= reach * reach) {
        // Ordinary casters share draws across materials; those with their own shadow stage need
        // the material in the key, and bit 63 puts them last.
        std::uint64_t key = mat.masked_shadow ? (1ull << 63) | material_mesh_key(inst) : inst.mesh.index;
        scratch.shadow.push_back({key, i});
      }
    }
    bool inside = true;
    for (std::size_t p = 0; p < frustum.planes.size() && inside; ++p) {
      const glm::vec4& plane = frustum.planes[p];
      // Dropped only when the whole sphere lies behind a plane.
      inside = plane.x * c.x + plane.y * c.y + plane.z * c.z + plane.w >= -radius;
    }
    if (!inside) {
      ++out.culled;
      continue;
    }
    if (opaque) {
      // Alpha-mask after opaque, then by material and mesh, so equal draws sit together.
      const std::uint64_t rank = mat.alpha == AlphaMode::Mask ? kMaskRank : kOpaqueRank;
      scratch.opaque.push_back({(rank << kRankShift) | material_mesh_key(inst), i});
    } else {
      // Such an instance enters both lists and so gets two transforms.
      if (mat.opaque_part) scratch.opaque.push_back({(kOpaquePartRank << kRankShift) | material_mesh_key(inst), i});
      float depth = glm::dot(c - eye, forward);
      // Farthest first.
      scratch.transparent.push_back({~std::uint64_t(sortable(depth)), i});
    }
  }

  // std::sort is not stable, so the scene index settles equal depths and keeps their order the
  // same from frame to frame.
  auto by_key = [](const DrawListScratch::Keyed& a, const DrawListScratch::Keyed& b) {
    return a.key < b.key || (a.key == b.key && a.index < b.index);
  };
  group_by_key(scratch.opaque, scratch);
  std::sort(scratch.transparent.begin(), scratch.transparent.end(), by_key);
  group_by_key(scratch.shadow, scratch);

  out.transforms.reserve(scratch.opaque.size() + scratch.transparent.size() + scratch.shadow.size());
  auto same_key = [](const DrawListScratch::Keyed& a, const DrawListScratch::Keyed& b) { return a.key == b.key; };
  // Transparent keys hold depth, so mesh and material are compared directly. Only neighbours
  // merge, which leaves the back-to-front order intact.
  auto same_draw = [&](const DrawListScratch::Keyed& a, const DrawListScratch::Keyed& b) {
    const Instance& x = scene.instances[a.index];
    const Instance& y = scene.instances[b.index];
    return x.mesh == y.mesh && x.material == y.material;
  };
  auto opaque_part = [](const DrawListScratch::Keyed& k) { return (k.key >> kRankShift) == kOpaquePartRank; };
  auto whole = [](const DrawListScratch::Keyed&) { return false; };
  // The call order fixes the layout of the transforms: opaque, transparent, then shadow.
  emit(scratch.opaque, scene, options.batching, same_key, opaque_part, out.opaque, out.transforms);
  emit(scratch.transparent, scene, options.batching, same_draw, whole, out.transparent, out.transforms);
  emit(scratch.shadow, scene, options.batching, same_key, whole, out.shadow, out.transforms);
}

}  // namespace quarn::engine::render
