#pragma once
// What other features use of the ore veins: their server messages, the
// client's vein table (generated here from the world seed, amounts from the
// server), the rock assets and the components of vein patches.

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "gameplay/fog/fog_extension.hpp"
#include "shared/model_handles.hpp"
#include "quarn/core/veins.hpp"
#include "quarn/engine/channel.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/render/handles.hpp"
#include "quarn/engine/scene/gltf.hpp"
#include "quarn/protocol/server_msg.hpp"

namespace quarn::game::veins {

// "/mine": ore from the vein under the cursor, asked of the server.
struct MineCommand {};

struct VeinsMsg {
  struct Reset {};
  struct List {
    std::vector<protocol::VeinAmount> amounts;
  };
  struct Gone {
    std::vector<std::uint64_t> ids;
  };
  std::variant<Reset, List, Gone> value;
};

using core::Vein;
using core::VeinKind;

struct VeinAssets {
  std::vector<engine::Handle<engine::scene::GltfModel>> rocks;
  std::vector<ModelHandle> models;  // the rocks, for the loading screen
  std::unordered_map<VeinKind, engine::render::MaterialId> materials;
  // The fogged ore materials' assets (kept alive with the assets).
  std::vector<engine::Handle<plugins::material::ExtendedMaterial<plugins::fog::FogExtension>>> fog_materials;
};

struct VeinRegistry {
  std::unordered_map<std::uint64_t, Vein> veins;
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> cells;  // vein cell key -> ids
  std::unordered_map<std::uint64_t, std::uint32_t> remaining;
  std::unordered_set<std::uint64_t> exhausted;
  std::unordered_map<std::uint64_t, engine::Entity> patches;
  std::unordered_map<std::uint64_t, std::uint32_t> patch_rocks;  // rocks a shown patch has
  std::deque<std::uint64_t> spawn_queue;
  std::unordered_set<std::uint64_t> queued;
  // The list for this session's seed arrived (it may be empty).
  bool delivered = false;
  std::optional<std::uint64_t> seed;  // the seed `veins` were made from
};

// The background generation for one seed.
struct VeinGen {
  std::optional<engine::Receiver<std::vector<Vein>>> receiver;
  std::optional<std::uint64_t> seed;  // the seed being generated
  bool started = false;
  std::uint32_t attempts = 0;  // workers started for this seed
  bool given_up = false;
};

struct HoveredVein {
  std::optional<std::uint64_t> id;
};

struct VeinPatch {
  std::uint64_t vein = 0;
};
struct VeinRock {
  protocol::Vec3d dir{0.0};
  float scale = 1.0f;
  float yaw = 0.0f;
  VeinKind kind = VeinKind::Stone;
};
struct VeinPopover {};

}  // namespace quarn::game::veins
