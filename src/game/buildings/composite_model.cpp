#include <atomic>

#include "game/buildings/building_registry.hpp"
#include "quarn/core/log.hpp"

namespace quarn::game::buildings {

// The composite spawner is not part of this build yet: the holder stays
// without a model, and the first such building says so.
void spawn_composite_model(engine::Commands&, engine::Entity, engine::AssetServer&, const core::CompositeDef& def) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    core::log("buildings")->warn("modello composto \"{}\" non disponibile: edificio mostrato senza modello", def.name);
  }
}

}  // namespace quarn::game::buildings
