#pragma once
// The chunk build task: the layers builder followed by the layout of its
// surfaces as renderer meshes, all on the compute pool, so the frame that
// collects the result only uploads it.

#include <optional>

#include "world/planet/chunk_store.hpp"
#include "quarn/engine/render/mesh.hpp"

namespace quarn::plugins::planet {

// One surface's buffers as an engine mesh (through core::build_chunk_mesh).
// A plain triangle list gets its vertices' own order as indices, unless it
// is drawn with `shared_indices` (then it keeps none); a missing colour reads
// white. The bounding box covers the vertices. The terrain's is compact (its
// material reads no uv1 or tangent).
engine::render::MeshData chunk_mesh_data(core::ChunkGeometry geometry, bool shared_indices = false,
                                         engine::render::VertexLayout layout = engine::render::VertexLayout::Standard);

BuiltChunk lay_out(ChunkBuild build);

// Nothing when the tile has no chunk or the task was cancelled.
std::optional<BuiltChunk> chunk_build_task(const BuildParams& params, const ChunkInputs& inputs,
                                           const engine::CancelToken& cancel);

}  // namespace quarn::plugins::planet
