#pragma once
// What the farm features need of a building: on the building entity, its id,
// kind, completion and crop resource; per building kind, the scatter and
// ground parts of its composite. The buildings feature fills both.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "quarn/core/composite_helpers.hpp"

namespace quarn::plugins::farm {

struct FarmSite {
  std::uint64_t building_id = 0;  // the server's id: the same building grows the same plants
  std::uint8_t kind = 0;          // building kind byte
  bool completed = false;
  std::uint8_t crop = 0;          // the building's crop resource code (8 wheat, 9 rice, 10 maize)
};

struct FarmComposites {
  struct Kind {
    std::vector<core::ScatterRect> scatter;
    std::vector<core::GroundRect> ground;
  };
  std::unordered_map<std::uint8_t, Kind> by_kind;
};

}  // namespace quarn::plugins::farm
