#pragma once
// The components that spawn_composite puts on the entities of a composite
// model, and the tint request of a model part. Colliders and sockets only mark
// their parts; no system reads them.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn/core/composite.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/scene/gltf.hpp"

namespace quarn::plugins::composite {

// The pivot entity of one spawned composite.
struct CompositeOrigin {};

// Every part entity: the part's position in the definition's part list.
struct CompositePart {
  std::size_t index = 0;
};

struct CompositeEmitter {
  std::string effect;
  core::Color color{1, 1, 1, 1};  // carried, not drawn
  float rate = 0.0f;               // particles per second
};

struct CompositeSocket {};

struct CompositeCollider {
  core::ColliderShape shape = core::ColliderShape::Box;
};

struct CompositeGround {
  std::string surface;
  float edge_fade = 0.0f;
};

struct CompositeScatter {
  std::string prop;
  float density = 0.0f;
  float height = 0.0f;
  float jitter = 0.0f;
  float stiffness = 0.0f;
  float row_pitch = 0.0f;
};

// The tints of a model part: material names of the model with their linear
// colours, the model itself (for its named materials) and the texture put on
// every material of the model.
struct TintSpec {
  std::vector<std::pair<std::string, core::Color>> tints;
  engine::Handle<engine::scene::GltfModel> model;
  std::optional<engine::Handle<engine::Image>> texture;
};

// A pending request to apply a TintSpec to the meshes below the entity.
struct TintTask {
  TintSpec spec;
};

}  // namespace quarn::plugins::composite
