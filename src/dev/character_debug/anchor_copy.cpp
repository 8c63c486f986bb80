/*
 * Renders the rig's placement to text once and hands that same string to the clipboard and the
 * log.
 */
#include "dev/character_debug/anchor_copy.hpp"

#include "dev/character_debug/rig_rules.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::character_debug {

void copy_equip_anchor(engine::World& world) {
  const std::string snippet = anchor_snippet(world.resource<Rig>(), world.resource<Bones>());
  auto log = core::log("quarn_game::plugins::character_debug");
  // A clipboard failure is a warning and no more: returning here keeps the success line from being
  // logged as well.
  if (auto st = engine::set_clipboard_text(snippet); !st) {
    log->warn("appunti non disponibili ({}), ancoraggio:\n{}", st.error().what(), snippet);
    return;
  }
  log->info("copiato negli appunti:\n{}", snippet);
}

}  // namespace quarn::plugins::character_debug
