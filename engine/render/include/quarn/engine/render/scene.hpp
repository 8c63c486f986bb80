#pragma once
// What one frame draws: a camera, lights, instances of meshes with materials
// and immediate-mode debug lines. Built by the caller each frame (the ECS
// extraction does it for the app); the renderer keeps nothing of it.

#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "quarn/engine/render/camera.hpp"
#include "quarn/engine/render/handles.hpp"
#include "quarn/engine/render/lights.hpp"
#include "quarn/engine/render/particles.hpp"
#include "quarn/engine/render/ui_layers.hpp"

namespace quarn::engine::render {

struct Instance {
  MeshId mesh;
  MaterialId material;
  glm::mat4 transform{1.0f};
  bool casts_shadows = true;
};

struct DebugLine {
  glm::vec3 a{0.0f};
  glm::vec3 b{0.0f};
  glm::vec4 color{1.0f};  // linear, may exceed 1
};

// One skinned mesh posed this frame: the GPU writes `target`'s vertices from
// `source`'s (a mesh with skin influences) and joint matrices
// joint_matrices[first_joint .. first_joint + joint_count), each taking the
// mesh's bind space to its posed space.
struct SkinDraw {
  MeshId source;
  MeshId target;
  std::uint32_t first_joint = 0;
  std::uint32_t joint_count = 0;
};

// A rectangle of a view's target in physical pixels from the top-left corner.
struct ViewRect {
  glm::uvec2 position{0};
  glm::uvec2 size{0};
  bool operator==(const ViewRect&) const = default;
};

// `rect` cut to a target of `target` pixels; nothing when no pixel is left.
std::optional<ViewRect> clamp_view_rect(const ViewRect& rect, glm::uvec2 target);

struct Scene {
  Camera camera;
  // Where the view draws (see Renderer::render with several views): the
  // window, or a render target image (Renderer::add_render_target); the whole
  // target, or only `viewport` of it. The view's images are sized to what it draws.
  std::optional<ImageId> target;
  std::optional<ViewRect> viewport;
  // The world position drawn at the origin (extract_scene draws around the
  // camera), for shaders that need planet positions; and the seconds since
  // the first frame, for shader animations.
  glm::dvec3 origin{0.0};
  float time = 0.0f;
  std::vector<DirectionalLight> directional_lights;
  std::vector<PointLight> point_lights;
  AmbientLight ambient;
  ShadowFilter shadow_filter = ShadowFilter::Gaussian;
  std::vector<Instance> instances;
  std::vector<DebugLine> lines;
  std::vector<SkinDraw> skins;
  std::vector<glm::mat4> joint_matrices;
  std::vector<ParticleDraw> particles;
  UiLayer ui;    // drawn over the 3D image
  GuiLayer gui;  // drawn over the UI
};

}  // namespace quarn::engine::render
