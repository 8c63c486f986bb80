#pragma once
// What the planet's tree layers need of the trees feature: the tree meshes by
// model index (near and far), their bounding boxes and the tree material, and
// the components of the spawned trees. The trees feature fills the resources
// once its models load; until the near list has entries no layer is spawned.

#include <cstdint>
#include <vector>

#include "quarn/engine/render/handles.hpp"
#include "quarn/engine/render/mesh.hpp"

namespace quarn::plugins::trees {

struct TreeModelMeshes {
  std::vector<engine::render::MeshId> near;
  std::vector<engine::render::MeshId> far;
  std::vector<engine::render::Aabb> boxes;
};

struct TreeMaterialHandle {
  engine::render::MaterialId material;
};

// The parent of one chunk's trees.
struct TreeChunkRoot {};

struct Tree {
  std::uint64_t id = 0;  // fine cell id
  std::uint16_t model = 0;
  std::uint16_t variant = 0;
  std::uint8_t flag = 0;
  bool alternate = false;  // the winter variant is shown
  bool far = false;        // the far model was chosen
};

}  // namespace quarn::plugins::trees
