#pragma once
// Sowing: completed farm buildings grow their crop fields. Each scatter
// part of a building's composite becomes one crop entity under the building
// (one mesh of every plant, one crop material), sown once the terrain under
// it has loaded, and sown again when a finer or rebuilt terrain tile moves the
// ground there. The mesh and material go with the entity.
//
// What sowing needs of a building comes through farm::FarmSite (on the
// building entity) and farm::FarmComposites (the scatter parts of each kind),
// which the buildings feature fills.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "world/farm/farm_site.hpp"
#include "world/scatter/crop_atlas.hpp"
#include "world/scatter/crop_material.hpp"
#include "quarn/core/composite_helpers.hpp"
#include "quarn/engine/entity.hpp"

namespace quarn::plugins::scatter {

// On a visited building: its fields and what each was sown on.
struct ScatterSown {
  struct Field {
    std::optional<float> ground;  // terrain height under the field's centre when sown
    engine::Entity crop = engine::Entity::null();
  };
  std::vector<Field> fields;
};

// The crop kind a part grows: the building's cereal when it has one, else the part's prop.
const CropKind& sown_kind(std::uint8_t building_crop, std::string_view prop);
// The seed of part i of a building.
std::uint64_t field_seed(std::uint64_t building_id, std::size_t part);

}  // namespace quarn::plugins::scatter
