// Posed copies of skinned meshes: their own vertex buffer, which the skinning
// pass writes, and their own index buffer, both copied from the source once.
#include "renderer_impl.hpp"

namespace quarn::engine::render {

// The source must have a skin buffer. A posed copy is stored without one, so it is refused as a
// source itself.
Result<MeshId> Renderer::add_skinned_mesh(MeshId source) {
  Impl& r = *impl_;
  if (source.index >= r.meshes.size() || !r.meshes[source.index].live || !r.meshes[source.index].skin.buffer) {
    return Error("a posed mesh needs a live mesh with skin influences");
  }
  const MeshSlot& src = r.meshes[source.index];
  const VkDeviceSize vbytes = VkDeviceSize(src.vertex_count) * sizeof(Vertex);
  const VkDeviceSize ibytes = VkDeviceSize(src.index_count) * sizeof(std::uint32_t);
  // Storage use lets the skinning pass write the vertices; transfer use lets the first copy fill
  // them.
  auto vb = create_buffer(r.gpu(), vbytes,
                          VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                              VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                          false);
  if (!vb) return std::move(vb).error().context("creating a posed mesh");
  // Indices are copied even when the source draws with a shared list, so the posed mesh takes no
  // hold on it and does not depend on that buffer later. 3,000 indices take 12,000 bytes.
  auto ib = create_buffer(r.gpu(), ibytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, false);
  if (!ib) {
    destroy_buffer(r.gpu(), *vb);
    return std::move(ib).error().context("creating a posed mesh");
  }
  Status st = r.gpu().submit_now([&](VkCommandBuffer cmd) {
    VkBufferCopy v{0, 0, vbytes};
    vkCmdCopyBuffer(cmd, src.vertices.buffer, vb->buffer, 1, &v);
    VkBufferCopy i{0, 0, ibytes};
    vkCmdCopyBuffer(cmd, src.indices.buffer, ib->buffer, 1, &i);
  });
  if (!st) {
    destroy_buffer(r.gpu(), *vb);
    destroy_buffer(r.gpu(), *ib);
    return std::move(st).error().context("creating a posed mesh");
  }
  // Both vectors grow together, since one id indexes both.
  r.meshes.push_back(MeshSlot{true, *vb, *ib, src.index_count, src.topology, src.vertex_count, {}});
  r.mesh_info.push_back(r.mesh_info[source.index]);
  return MeshId{static_cast<std::uint32_t>(r.meshes.size() - 1)};
}

// The box starts as the source's; a pose that moves vertices outside it needs a new one. Ids out
// of range or not live are ignored.
void Renderer::set_mesh_aabb(MeshId id, const Aabb& aabb) {
  if (id.index < impl_->mesh_info.size() && impl_->mesh_info[id.index].live) impl_->mesh_info[id.index].aabb = aabb;
}

}  // namespace quarn::engine::render
