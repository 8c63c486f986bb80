#pragma once
// The two meshes of one tree model: the full model (wind weight in uv1.y, leaf
// factor in the colour's alpha) and its impostor card, two crossed vertical
// quads over the model's bounds (impostor layer in uv1.x, bottom 0 / top 1 in
// uv1.y, colour (0, s, 1, 1) with s = 0 for slender models).

#include <cstdint>

#include "world/trees/tree_models.hpp"
#include "quarn/engine/render/mesh.hpp"

namespace quarn::plugins::trees {

engine::render::MeshData full_tree_mesh(const tree_models::TreeModel& model);
engine::render::MeshData tree_card_mesh(const tree_models::TreeModel& model, std::uint16_t index);
// The estimated size of a full mesh: 56 bytes a vertex, 4 an index.
std::uint64_t tree_mesh_bytes(const tree_models::TreeModel& model);

}  // namespace quarn::plugins::trees
