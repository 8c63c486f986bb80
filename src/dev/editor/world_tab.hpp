#pragma once
// The World tab: every entity with its components, the resources, and the
// asset types with their counts. A component or resource whose type has a
// field table (quarn/engine/reflect.hpp) shows its fields, editable; one
// without shows its type name. An entity's Name and Transform are editable too.

#include <cstddef>

#include "quarn/engine/ecs.hpp"

namespace quarn::plugins::editor {

// Entities listed at most (the rest are counted).
inline constexpr std::size_t kWorldTabEntities = 500;

void world_tab(engine::World& world);

}  // namespace quarn::plugins::editor
