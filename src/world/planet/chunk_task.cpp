/*
 * Runs one chunk build and lays its result out for the renderer within the same task, so the main
 * thread is left with uploads and spawning. chunk_build_task calls build_chunk_layers, and lay_out
 * passes each surface through chunk_mesh_data. A build without a result ends as nullopt, which
 * poll_chunk_tasks turns into an Empty tile.
 */
#include "world/planet/chunk_task.hpp"

#include <numeric>

namespace quarn::plugins::planet {

engine::render::MeshData chunk_mesh_data(core::ChunkGeometry geometry, bool shared_indices,
                                         engine::render::VertexLayout layout) {
  const core::MeshBuffers buffers = core::build_chunk_mesh(std::move(geometry));
  const core::ChunkGeometry& g = buffers.data;
  engine::render::MeshData mesh;
  mesh.layout = layout;
  mesh.vertices.resize(g.positions.size());
  for (std::size_t i = 0; i < g.positions.size(); ++i) {
    engine::render::Vertex& v = mesh.vertices[i];
    v.position = g.positions[i];
    v.normal = g.normals[i];
    // uv0, uv1 and colors may be shorter than positions; vertices beyond their end keep the
    // defaults. Normals must cover every vertex.
    if (i < g.uv0.size()) v.uv0 = {g.uv0[i][0], g.uv0[i][1]};
    if (i < g.uv1.size()) v.uv1 = {g.uv1[i][0], g.uv1[i][1]};
    if (i < g.colors.size()) v.color = {g.colors[i][0], g.colors[i][1], g.colors[i][2], g.colors[i][3]};
  }
  // Indices left empty tell spawn_surface to draw with the shared list. Without sharing, vertices
  // are numbered in order: six give 0 to 5, two triangles.
  if (buffers.has_indices) {
    mesh.indices = g.indices;
  } else if (!shared_indices) {
    mesh.indices.resize(mesh.vertices.size());
    std::iota(mesh.indices.begin(), mesh.indices.end(), 0u);
  }
  mesh.aabb = engine::render::compute_aabb(mesh.vertices);
  return mesh;
}

BuiltChunk lay_out(ChunkBuild build) {
  BuiltChunk out;
  out.heights = std::move(build.heights);
  out.terrain = chunk_mesh_data(std::move(build.terrain), true, engine::render::VertexLayout::Compact);
  if (build.water) out.water = chunk_mesh_data(std::move(*build.water), true);  // open water: no indices
  if (build.ribbons) out.river = chunk_mesh_data(std::move(*build.ribbons));
  out.trees = std::move(build.trees);
  out.winter = build.winter;
  return out;
}

std::optional<BuiltChunk> chunk_build_task(const BuildParams& params, const ChunkInputs& inputs,
                                           const engine::CancelToken& cancel) {
  std::optional<ChunkBuild> build = build_chunk_layers(params, inputs, &cancel);
  // Asked again because cancel may fire after the layers are done, and the layout would be wasted.
  if (!build || cancel.cancelled()) return std::nullopt;
  return lay_out(std::move(*build));
}

}  // namespace quarn::plugins::planet
