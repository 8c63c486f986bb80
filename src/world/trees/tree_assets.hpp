#pragma once
// What the planet's forest layers need of the trees feature: the shared tree
// meshes by model index (full models and impostor cards), their bounding
// boxes, the one tree material, and the components of the spawned trees. The
// trees feature fills the resources once its models load; until `models` has
// entries no layer is spawned. A model that failed to load keeps its slot
// with an invalid MeshId, so every later index stays aligned: users skip it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "quarn/engine/entity.hpp"

#include "quarn/engine/render/handles.hpp"
#include "quarn/engine/render/mesh.hpp"

namespace quarn::plugins::trees {

struct TreeModelMeshes {
  std::vector<engine::render::MeshId> models;  // full mesh of each model, in table order
  std::vector<engine::render::MeshId> cards;   // impostor card of each model
  std::vector<engine::render::Aabb> bounds;    // of the full meshes
  std::uint64_t bytes = 0;                     // estimated size of the full meshes

  // The mesh shown for model m (card or full), if it exists.
  engine::render::MeshId shown(std::uint16_t m, bool impostor) const {
    const auto& list = impostor ? cards : models;
    return m < list.size() ? list[m] : engine::render::MeshId{};
  }
};

struct TreeMaterialHandle {
  engine::render::MaterialId material;
};

// The parent of one chunk's trees.
struct TreeChunkRoot {};

// A standing tree.
struct Tree {
  std::uint64_t id = 0;                       // fine cell id, the server's tree id
  std::array<std::uint16_t, 2> variants{};    // [0] leafy model, [1] winter model
  bool evergreen = false;                     // never changes with the season
  bool winter = false;                        // variants[1] is shown
  bool impostor = false;                      // the card is shown

  std::uint16_t shown_model() const { return variants[winter ? 1 : 0]; }
};
static_assert(sizeof(Tree) == 16);

// The standing tree entities of each id. A hidden coarser chunk and its drawn
// finer children may hold the same tree: an id can name several entities.
// The forest layers add what they spawn; the trees feature drops what was
// despawned.
struct TreeIndex {
  std::unordered_map<std::uint64_t, std::vector<engine::Entity>> by_id;
  std::unordered_map<engine::Entity, std::uint64_t> by_entity;

  void add(std::uint64_t id, engine::Entity e) {
    by_id[id].push_back(e);
    by_entity[e] = id;
  }
  void remove(engine::Entity e) {
    auto it = by_entity.find(e);
    if (it == by_entity.end()) return;
    auto list = by_id.find(it->second);
    if (list != by_id.end()) {
      std::erase(list->second, e);
      if (list->second.empty()) by_id.erase(list);
    }
    by_entity.erase(it);
  }
};

}  // namespace quarn::plugins::trees
