#pragma once
// TreesPlugin: the forests' shared models, meshes and material, their level
// of detail and seasons, and felling (the server's reports, "/treepick" and
// the fall). Registers TreeMaterial, TreeModelMeshes, TreeIndex and the
// "trees" statistics domain.

#include <cstdint>
#include <memory>

#include "world/trees/tree_assets.hpp"
#include "world/trees/tree_material.hpp"
#include "world/trees/tree_models.hpp"
#include "world/trees/trees_types.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::plugins::trees {

// The loaded models (written once, before the first frame).
struct TreeModels {
  std::shared_ptr<const tree_models::TreeModelStore> store;
};

// Diagnostic paths of the "trees" domain ("domain/trees/count|ram|vram").
struct TreesDiag {
  std::string count, ram, vram;
};

void load_tree_models(engine::World& world);
void setup_tree_material(engine::World& world);
void build_model_meshes(engine::World& world);

struct TreesPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::trees
