#pragma once
// The viewport's entities as a mirror of the document: respawn on request,
// continuous values copied every frame (written only when they differ), tints
// re-applied while the button is held (only where they changed), and the
// selected model's material names collected for the inspector.

#include "quarn/engine/ecs.hpp"

namespace quarn::plugins::editor {

void rebuild_parts(engine::World& world);
void sync_origin(engine::World& world);
void sync_parts(engine::World& world);
void retint_parts(engine::World& world);
void collect_materials(engine::World& world);
void toggle_ref_char(engine::World& world);

// The entity of part i: the first with that index (none when missing).
std::optional<engine::Entity> part_entity(engine::World& world, std::size_t index);

}  // namespace quarn::plugins::editor
