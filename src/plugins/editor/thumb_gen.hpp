#pragma once
// The thumbnail generator's systems: the queue from the catalogue, cached
// pictures loaded when they are fresh. Models without a fresh picture keep the
// placeholder until the studio camera can render into an image.

#include "quarn/engine/ecs.hpp"

namespace quarn::plugins::editor {

// Cache files looked at per frame (each may be decoded to check it).
inline constexpr std::size_t kThumbChecksPerFrame = 32;

void setup_thumbs(engine::World& world);
void thumb_gen(engine::World& world);

}  // namespace quarn::plugins::editor
