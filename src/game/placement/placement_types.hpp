#pragma once
// What other features use of building placement: whether a building is being
// placed, and the marker of the capital-placement interface.

namespace quarn::game::placement {

// Exists only while a building is being placed.
struct PlacementMode {};

struct PlacementHud {};

}  // namespace quarn::game::placement
