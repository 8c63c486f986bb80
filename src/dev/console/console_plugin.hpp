#pragma once
// ConsolePlugin: the developer console. A key (the `console` action's keys,
// or a typed "\" or "|") toggles a strip at the bottom of the window; Enter
// runs the typed slash command (console_line.hpp) through the registry the
// features fill (console_registry.hpp); its messages go out as the owning
// features' own message types. "/coords" and "/spawn" wait for a click on
// the planet: `console_targeting` takes it right after the input sample,
// before selection or the pause key can see the same press.

#include <optional>

#include <glm/vec3.hpp>

#include "shared/console_registry.hpp"
#include "quarn/engine/app.hpp"

namespace quarn::plugins::console {

struct ConsoleRoot {};
struct ConsoleTextTag {};

// Where a ray first meets the sea-level sphere, as a unit vector; none when it
// misses or the sphere is behind its origin.
std::optional<glm::dvec3> sea_level_point(const glm::dvec3& origin, const glm::dvec3& direction);

// What the strip shows: the lines, the prompt with the typed text, and the hint row.
std::string console_text(const ConsoleRegistry& registry, const ConsoleState& state, std::uint8_t role);

struct ConsolePlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::console
