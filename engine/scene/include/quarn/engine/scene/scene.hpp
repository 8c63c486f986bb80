#pragma once
// glTF scenes in the world. A model file is an asset (Assets<GltfModel>, loaded
// from ".glb" by read_glb on the task pool). Giving an entity (the holder)
// SceneRoot makes spawn_scenes instantiate that scene under it once the model
// has loaded: an instance root entity as the holder's child, carrying the one
// AnimationPlayer of the instance, and below it an entity per glTF node with
// its Transform, Visibility, Name, AnimationTarget (its bone id in clips) and,
// for each primitive of its mesh, a child entity drawing it with the model's
// material (GltfMaterialName tells which). Skinned primitives draw a posed copy
// of their mesh that the GPU skinning pass moves with the joints every frame.
//
// GPU copies of a model (meshes, materials, images) are made once, when it is
// first instantiated with a renderer present, and freed when the model asset
// goes; an instance keeps its model loaded. Without a renderer (headless) the
// node tree and bones are spawned all the same, without drawing components.
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn/engine/asset.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/render/handles.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/scene/gltf.hpp"

namespace quarn::engine::scene {

// On a holder: the scene of a model to instantiate below it (once).
struct SceneRoot {
  Handle<GltfModel> model;
  std::uint32_t scene = 0;
};

// Put on the holder when its scene is spawned.
struct SceneInstance {
  Entity root;  // the instance root, a child of the holder; none when the model could not go to the GPU
};

// On an instance root: the model the instance came from.
struct SceneInstanceOf {
  Handle<GltfModel> model;
};

// On every entity spawned for a glTF node.
struct GltfNodeRef {
  std::uint32_t node = 0;
};

// On an entity drawing one primitive: its material's name in the file (empty
// when it has none) and index.
struct GltfMaterialName {
  std::string value;
  std::optional<std::uint32_t> index;
};

// On an entity drawing a skinned primitive (its Mesh3d is the posed copy).
struct SkinnedMesh {
  render::MeshId source;  // the bind-pose mesh shared by all instances
  std::vector<Entity> joints;
  std::shared_ptr<const std::vector<glm::mat4>> inverse_binds;
  // Per joint, the box of the bind-pose positions of the vertices it moves
  // (empty boxes have min > max): the posed mesh's culling box follows from
  // them and the joint matrices.
  std::shared_ptr<const std::vector<render::Aabb>> joint_boxes;
};

// The GPU copies of one model.
struct UploadedModel {
  std::vector<std::vector<render::MeshId>> meshes;  // per mesh, per primitive
  std::vector<render::MaterialId> materials;
  render::MaterialId fallback;  // for primitives without a material
  std::vector<render::ImageId> images;
  std::unordered_map<std::uint64_t, std::vector<std::shared_ptr<const std::vector<render::Aabb>>>> joint_boxes;
};

struct GltfGpuCache {
  std::unordered_map<AssetIndex, UploadedModel> models;     // by model asset
  std::unordered_map<std::uint64_t, render::MeshId> posed;  // posed meshes, by their entity's bits
};

// The joint matrices of a skinned mesh drawn by an entity at `mesh_world`:
// each joint's bind space to the mesh's own space, in the pose given by the
// joints' world transforms (missing joints keep the bind pose).
void skin_matrices(const GlobalTransform& mesh_world, std::span<const std::optional<GlobalTransform>> joints,
                   std::span<const glm::mat4> inverse_binds, std::vector<glm::mat4>& out);
// The box of a posed skinned mesh from its joints' boxes and matrices.
render::Aabb posed_bounds(std::span<const render::Aabb> joint_boxes, std::span<const glm::mat4> joint_matrices);

// Assets<GltfModel> with its loader, scene spawning and skinned drawing (and
// AnimationPlugin, when not added yet). Needs AssetPlugin and TransformPlugin;
// add it after RenderPlugin for drawing.
struct ScenePlugin {
  void build(App& app) const;
};

}  // namespace quarn::engine::scene
