#pragma once
// The small hover popover of the world's things (a building, a vein): a
// parchment text node that follows the pointer. Spawned hidden once by its
// feature, which marks it; shown, filled and moved by the feature's hover
// system each frame. Writes only what changed, so an idle popover costs the
// layout nothing.

#include <optional>
#include <string>

#include "kit/ui/skins.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::plugins::hud {

// The popover's top-left corner lies this far right of and below the pointer.
inline constexpr float kPopoverOffset = 14.0f;

// A hidden, empty popover at (0, 0) that the pointer's picking passes through,
// with the panel skin when there are skins; the caller inserts its marker.
engine::EntityCommands spawn_popover(engine::Commands& commands, const Skins* skins);

// With a text: shows `popover` with it, beside the pointer (at the offset
// alone without a pointer position). Without one: hides it, its text and
// place left as they were.
void show_popover(engine::World& world, engine::Entity popover, const std::optional<std::string>& text);

}  // namespace quarn::plugins::hud
