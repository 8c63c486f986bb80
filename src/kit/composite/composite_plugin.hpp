#pragma once
// Composite models at run time: the tints of model parts, the particles of
// emitter parts (GPU effects for "h:" names, processor particles otherwise).
// The game, the composite editor and the icon renderer each add it.

#include "quarn/engine/ecs.hpp"

namespace quarn::plugins::composite {

struct CompositePlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::composite
