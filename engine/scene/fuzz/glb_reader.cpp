// Any bytes through the GLB reader: it refuses or returns a model, never reads
// out of bounds, and never asks for more than its limits allow.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quarn/engine/scene/gltf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn::engine::scene::GltfLimits limits;
  limits.max_vertices = 100'000;
  limits.max_indices = 300'000;
  limits.max_keyframes = 100'000;
  limits.max_image_pixels = 1 << 20;
  auto model = quarn::engine::scene::read_glb(std::span(data, size), limits);
  if (model) {
    for (const auto& mesh : model->meshes) {
      for (const auto& p : mesh.primitives) {
        for (std::uint32_t i : p.mesh.indices) {
          if (i >= p.mesh.vertices.size()) __builtin_trap();
        }
      }
    }
  }
  return 0;
}
