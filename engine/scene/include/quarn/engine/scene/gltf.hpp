#pragma once
// glTF 2.0 binary files (GLB) read into plain data: meshes in the renderer's
// vertex layout, standard materials with their glTF names, decoded images,
// the node tree, skins and animation clips.
//
// read_glb() is the one way the engine reads a model. It treats its bytes as
// hostile: every accessor is bounds-checked against its buffer before a byte
// is read, indices must name existing vertices, positions and weights must be
// finite, joints must name joints of the skin that uses them, the node tree
// must be a forest, and the work one file can cause is capped (GltfLimits).
// Anything else is refused with an error that names the part at fault. Files
// that point outside themselves (external buffers or images) are refused too:
// a model is one self-contained file. Safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "quarn/core/result.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/scene/animation_clip.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::engine::scene {

struct GltfPrimitive {
  render::MeshData mesh;  // triangles with u32 indices and a box; `skin` filled when it has joints
  std::optional<std::uint32_t> material;
};

struct GltfMesh {
  std::string name;
  std::vector<GltfPrimitive> primitives;
};

struct GltfMaterial {
  std::string name;
  render::StandardMaterial base;  // base_color_texture stays empty: see base_color_image
  std::optional<std::uint32_t> base_color_image;
};

struct GltfNode {
  std::string name;
  Transform local;
  std::optional<std::uint32_t> mesh;
  std::optional<std::uint32_t> skin;
  std::vector<std::uint32_t> children;
  std::optional<std::uint32_t> parent;
  AnimationTargetId target;  // from the names of the path from its scene root
};

struct GltfSkin {
  std::string name;
  std::vector<std::uint32_t> joints;      // nodes
  std::vector<glm::mat4> inverse_binds;  // one per joint
};

struct GltfScene {
  std::string name;
  std::vector<std::uint32_t> roots;
};

struct GltfModel {
  std::vector<GltfScene> scenes;
  std::uint32_t default_scene = 0;
  std::vector<GltfNode> nodes;
  std::vector<GltfMesh> meshes;
  std::vector<GltfMaterial> materials;
  std::vector<GltfSkin> skins;
  std::vector<Image> images;
  std::vector<AnimationClip> animations;
  // What was read but left out (primitives of points, further attribute sets ...).
  std::vector<std::string> warnings;

  // The index of the material with this name, the first one when names repeat.
  std::optional<std::uint32_t> material_named(std::string_view name) const;
  std::optional<std::uint32_t> node_named(std::string_view name) const;
};

// Bounds on what one file may ask of the reader.
struct GltfLimits {
  std::size_t max_file_bytes = std::size_t{256} << 20;
  std::uint64_t max_vertices = 8'000'000;  // over all primitives
  std::uint64_t max_indices = 24'000'000;
  std::uint32_t max_nodes = 65'536;
  std::uint32_t max_primitives = 65'536;
  std::uint32_t max_joints_per_skin = 1024;
  std::uint64_t max_keyframes = 4'000'000;  // over all curves
  std::uint64_t max_image_pixels = std::uint64_t{64} << 20;  // over all images
  // Readers of geometry alone (tree models) leave images undecoded: the model
  // then has no images and its materials no textures.
  bool skip_images = false;
};

core::Result<GltfModel> read_glb(std::span<const std::uint8_t> bytes, const GltfLimits& limits = {});

}  // namespace quarn::engine::scene
