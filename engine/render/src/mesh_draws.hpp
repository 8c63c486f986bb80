#pragma once
// Recording instanced mesh draws from the draw list, shared by the passes that
// draw the scene's meshes with their materials.

#include <span>

#include "draw_list.hpp"
#include "frame_graph.hpp"

namespace quarn::engine::render {

// Vertex buffer 0 the mesh's vertices, 1 the frame's instance transforms.
void bind_mesh(const FrameContext& frame, const MeshSlot& mesh);

// Each batch with its material's pipeline and set 1; set 0 is the frame's view
// set. Counts draw calls and instances in the frame's stats.
void draw_batches(FrameContext& frame, std::span<const DrawBatch> batches);

}  // namespace quarn::engine::render
