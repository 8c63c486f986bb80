#pragma once
// What other features use of the buildings: their server messages, the
// client's table of known buildings, the per-kind facts of the placement
// checks and the interface, the shared assets and the components on building
// entities, ghosts and build bars.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "shared/model_handles.hpp"
#include "quarn/core/atlas.hpp"
#include "quarn/core/composite.hpp"
#include "quarn/core/log_limit.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/render/handles.hpp"
#include "quarn/engine/scene/gltf.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/records.hpp"

namespace quarn::game::buildings {

struct BuildingsMsg {
  struct Reset {};
  struct List {
    std::vector<protocol::BuildingRecord> rows;
  };
  struct Gone {
    std::vector<std::uint64_t> ids;
  };
  struct Rejected {
    std::string reason;
  };
  std::variant<Reset, List, Gone, Rejected> value;
};

// One row of the client's kind table, indexed by the kind byte.
struct BuildingKindInfo {
  std::string_view name;
  std::string_view description;
  float max_slope = 0.0f;  // largest atlas slope accepted under the building
  bool ignore_water = false;
  bool ignore_rivers = false;
  bool ignore_trees = false;
  bool stores_goods = false;
};
inline constexpr std::size_t kBuildingKinds = 12;
const std::array<BuildingKindInfo, kBuildingKinds>& building_kind_table();
// The row of a kind byte; nullptr beyond the table.
const BuildingKindInfo* building_kind_info(std::uint8_t kind);

// The buildings the server has shown this client, which of them are drawn,
// and which wait to be drawn (each id at most once in `backlog`).
// What the client keeps of a server's buildings, at most. The server sends
// the buildings within a view; a settlement of the largest Town Hall holds
// some hundreds, and the client keeps 65,536 settlements at most (see
// game::kMaxSettlements): two buildings for each of those is more than a view
// of an honest world holds.
inline constexpr std::size_t kMaxBuildingRecords = 131'072;

struct BuildingRegistry {
  std::deque<std::uint64_t> backlog;
  std::unordered_map<std::uint64_t, protocol::BuildingRecord> buildings;
  std::unordered_map<std::uint64_t, engine::Entity> entities;
  std::unordered_set<std::uint64_t> queued;
  core::LogLimiter refused_log{5, 1.0};  // records past the bound or of no position
  core::LogLimiter others_log{5, 1.0};   // other players' buildings come into view
};

struct HoveredBuilding {
  std::optional<std::uint64_t> id;
};

// Set up once at start-up, read afterwards. `models` are the fallback model
// scenes the loading screen waits for (a model that failed counts as settled).
struct BuildingAssets {
  std::vector<engine::Handle<engine::scene::GltfModel>> scenes;
  std::vector<ModelHandle> models;
  engine::render::MaterialId ghost_ok;
  engine::render::MaterialId ghost_bad;
  engine::render::MaterialId construction;
  std::unordered_map<std::uint8_t, core::CompositeDef> composites;
  std::unordered_map<std::uint8_t, std::vector<protocol::GroundShape>> footprints;
};

// The planet atlas the placement checks read (shared with the terrain).
struct BuildingAtlas {
  std::shared_ptr<const core::Atlas> atlas;
};

// The footprint radius of a kind from its collision shapes: finite, within
// [0, kMaxFootprint]; 0 for a kind without shapes.
inline constexpr double kMaxFootprint = 64.0;
double kind_footprint(const BuildingAssets& assets, std::uint8_t kind);

// A building entity: the building's latest record.
struct Building {
  protocol::BuildingRecord record;
};

// The building placement ghost's root; `kind` is the model it carries.
struct BuildingGhost {
  std::uint8_t kind = 255;
};
struct PlacementHudText {};
struct BuildBar {
  std::uint64_t building = 0;
};
struct BuildBarFill {};
struct BuildingPopover {};

}  // namespace quarn::game::buildings
