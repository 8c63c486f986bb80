#pragma once
// Writing GLB files: models made in code (the synthetic asset tool, tests) as
// glTF 2.0 binaries that read_glb and other glTF readers accept. Everything goes
// into one binary chunk: vertex attributes each in their own buffer view
// (positions with their bounds), indices, inverse bind matrices, keyframes and
// PNG images. The writer checks nothing the caller gives it, so tests can also
// make broken files with it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "quarn/core/result.hpp"
#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/scene/animation_clip.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::engine::scene {

struct GlbMaterial {
  std::string name;
  glm::vec4 base_color{1.0f};
  float metallic = 0.0f;
  float roughness = 0.8f;
  std::optional<std::uint32_t> base_color_image;  // an image added with add_png
  render::AlphaMode alpha = render::AlphaMode::Opaque;
  bool double_sided = false;
};

struct GlbPrimitive {
  render::MeshData mesh;  // positions, normals, uv0 (and uv1, colours when `with_*`); skin when set
  std::optional<std::uint32_t> material;
  bool with_uv1 = false;
  bool with_colors = false;
  bool indexed = true;
};

struct GlbNode {
  std::string name;
  Transform local;
  std::optional<std::uint32_t> mesh;
  std::optional<std::uint32_t> skin;
  std::vector<std::uint32_t> children;
};

struct GlbChannel {
  std::uint32_t node = 0;
  AnimatedProperty property = AnimatedProperty::Rotation;
  Interpolation interpolation = Interpolation::Linear;
  std::vector<float> times;
  std::vector<glm::vec4> values;  // xyz (translation, scale) or quaternion xyzw
};

class GlbWriter {
 public:
  std::uint32_t add_png(std::vector<std::uint8_t> png, std::string name = {});
  std::uint32_t add_material(const GlbMaterial& material);
  std::uint32_t add_mesh(std::string name, std::vector<GlbPrimitive> primitives);
  std::uint32_t add_node(GlbNode node);
  std::uint32_t add_skin(std::string name, std::vector<std::uint32_t> joints, std::vector<glm::mat4> inverse_binds);
  void add_animation(std::string name, std::vector<GlbChannel> channels);
  std::uint32_t add_scene(std::string name, std::vector<std::uint32_t> roots);

  // Nodes added so far (to fill in children after the fact).
  GlbNode& node(std::uint32_t index) { return nodes_[index]; }
  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }

  core::Result<std::vector<std::uint8_t>> write() const;

 private:
  struct Mesh {
    std::string name;
    std::vector<GlbPrimitive> primitives;
  };
  struct Skin {
    std::string name;
    std::vector<std::uint32_t> joints;
    std::vector<glm::mat4> inverse_binds;
  };
  struct Animation {
    std::string name;
    std::vector<GlbChannel> channels;
  };
  struct Png {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Png> images_;
  std::vector<GlbMaterial> materials_;
  std::vector<Mesh> meshes_;
  std::vector<GlbNode> nodes_;
  std::vector<Skin> skins_;
  std::vector<Animation> animations_;
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> scenes_;
};

}  // namespace quarn::engine::scene
