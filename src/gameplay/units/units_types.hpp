#pragma once
// What other features use of the units: their server messages, the selection
// marker, the carried-goods label marker and the model handles.

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "shared/model_handles.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/render/handles.hpp"
#include "quarn/engine/scene/animation.hpp"
#include "quarn/engine/scene/gltf.hpp"
#include "quarn/protocol/records.hpp"

namespace quarn::game::units {

struct UnitsMsg {
  struct Reset {};
  struct List {
    std::vector<protocol::UnitRecord> rows;
  };
  struct Gone {
    std::vector<std::uint64_t> ids;
  };
  std::variant<Reset, List, Gone> value;
};

// Marker of a selected own unit.
struct Selected {};
// An interface label showing the goods carried by `unit`.
struct CarryLabel {
  engine::Entity unit;
};

// What unit rigs use: the character models, the animation graph shared by all
// rigs with its clip nodes, the held tools and goods, and the selection ring.
struct UnitAssets {
  using Model = engine::Handle<engine::scene::GltfModel>;
  using Node = engine::scene::AnimationNodeIndex;
  Model king;            // soldiers and scouts
  Model peasant_male;    // villagers with an even id
  Model peasant_female;  // villagers with an odd id
  engine::Handle<engine::scene::AnimationGraph> graph;
  Node idle = 0, walking = 0, running = 0, fight_punching = 0, mining = 0, digging = 0, gathering = 0;
  Node carrying = 0;  // arms only
  Node idle_masked = 0, walking_masked = 0, running_masked = 0;  // legs only
  Model pickaxe, shovel, log, rock_a, rock_b, supply_box;
  engine::render::MeshId ring_mesh;          // none without a renderer
  engine::render::MaterialId ring_material;  // none without a renderer
  // The nine models above, in that order; the loading screen waits for them.
  std::array<ModelHandle, 9> models;
};

}  // namespace quarn::game::units
