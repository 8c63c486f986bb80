#pragma once
// The World tab: every entity with the names of its components, the
// resources and the asset types with their counts, as the engine names them.
// Read-only but for an entity's Name and Transform.

#include <cstddef>

#include "quarn/engine/ecs.hpp"

namespace quarn::plugins::editor {

// Entities listed at most (the rest are counted).
inline constexpr std::size_t kWorldTabEntities = 500;

void world_tab(engine::World& world);

}  // namespace quarn::plugins::editor
