#include "quarn/server/hooks.hpp"

#include "quarn/server/balance.hpp"
#include "quarn/server/startup.hpp"
#include "quarn/server/territory.hpp"
#include "quarn/server/view_updates.hpp"

#include <algorithm>

#include "quarn/core/log.hpp"

namespace quarn::server {

void fill_default_hooks(ServerHooks& h, std::shared_ptr<FatalLog> fatal) {
  if (!h.prep_status) h.prep_status = load_status_stages;
  if (!h.balance_json) h.balance_json = balance_json_text;
  if (!h.chat) {
    h.chat = [](WorldState&, const PlayerId&, const protocol::ClientMsg::Chat&) {
      core::log("quarn_server")->debug("chat non disponibile su questo server");
    };
  }
  if (!h.admin) {
    h.admin = [](const WorldHandle&, const PlayerId&, const protocol::AdminCommand& cmd) {
      core::log("quarn_server")->debug("comando {} non disponibile su questo server", cmd.value.index());
    };
  }
  if (!h.guild_name) h.guild_name = [](const WorldState&, const PlayerId&) { return std::optional<std::string>(); };
  if (!h.sim_step) {
    // Without the simulation the clock moves and clients see the world change.
    h.sim_step = [](const WorldHandle& world, double dt, std::uint64_t) {
      WorldGuard w(*world);
      if (!w->clock_frozen) w->game_time = std::max(0.0, w->game_time + dt * w->clock_rate);
      send_visible_world(*w);
      return false;
    };
  }
  if (!h.jobs_step) h.jobs_step = [](const WorldHandle&) {};
  if (!h.assign_territory) {
    h.assign_territory = [serial = std::make_shared<std::mutex>(), fatal](
                             const WorldHandle& world, const std::shared_ptr<nav::NavContext>& nav,
                             const PlayerId& player) { spawn_zone_assignment(world, nav, player, serial, fatal); };
  }
  // Until saves are read and written, the defaults say so instead of claiming success.
  if (!h.load_save) {
    h.load_save = [](WorldState&, const std::filesystem::path& path) {
      return core::Status(core::Error::format("lettura dei salvataggi non ancora disponibile: {} non è stato letto",
                                              path.string()));
    };
  }
  if (!h.load_roster) h.load_roster = [](WorldState&, const std::filesystem::path&) {};
  if (!h.open_chat_log) h.open_chat_log = [](WorldState&, const std::filesystem::path&) {};
  if (!h.write_save) {
    h.write_save = [](WorldState&, const std::filesystem::path& dir) {
      return core::Status(core::Error::format("scrittura dei salvataggi non ancora disponibile: niente è stato scritto in {}",
                                              dir.string()));
    };
  }
  if (!h.save_roster) h.save_roster = [](WorldState&, const std::filesystem::path&) {};
}

}  // namespace quarn::server
