#pragma once
// Where the connection layer hands over to the simulation (navigation,
// settlements, units) and to persistence, chat and administration. Each hook
// has a default that does what a server without that part can honestly do;
// the parts replace them as they are built. Hooks are called from connection
// tasks on the blocking pool, never on the transport's strand; those marked
// "world lock held" run inside the caller's lock section.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quarn/core/result.hpp"
#include "quarn/protocol/admin.hpp"
#include "quarn/protocol/client_msg.hpp"
#include "quarn/protocol/server_msg.hpp"
#include "quarn/server/fatal.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/persistence.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

struct ServerContext;

struct ServerHooks {
  // The four world-preparation stages for the load-status push. Default: the
  // real progress of the navigation data (`load_status_stages`).
  std::function<std::array<protocol::PrepStage, 4>(const WorldHandle&, const nav::NavContext&)> prep_status;
  // The current balance as pretty JSON for clients. Default: the process balance.
  std::function<std::string()> balance_json;
  // A player's chat message (world lock held). Default: `handle_chat_message`.
  std::function<void(WorldState&, const PlayerId&, const protocol::ClientMsg::Chat&)> chat;
  // A staff command that passed the rights check; takes the world lock itself.
  // Default: `run_admin_command`.
  std::function<void(ServerContext&, const PlayerId&, const protocol::AdminCommand&)> admin;
  // The name of a player's guild for the player directory (world lock held).
  // Default: the guild table's.
  std::function<std::optional<std::string>(const WorldState&, const PlayerId&)> guild_name;
  // One simulation step of the world tick (dt seconds, tick number); true when
  // a save is due. Default: `sim_step`.
  std::function<bool(const WorldHandle&, nav::NavContext&, double, std::uint64_t)> sim_step;
  // Starts finding a territory for a player who joined without one (not a
  // spectator); runs apart and takes the world lock itself. Default: a
  // "zone-assign" thread, one search at a time per server.
  std::function<void(const WorldHandle&, const std::shared_ptr<nav::NavContext>&, const PlayerId&)> assign_territory;
  // One jobs step. Default: `run_jobs_step`.
  std::function<void(const WorldHandle&, nav::NavContext&)> jobs_step;
  // Persistence. `load_save` reads a saved world into the new one, all or
  // nothing (an unreadable save is set aside by the start); `load_roster` and
  // `open_chat_log` prepare the save directory; `take_save` encodes what a
  // save writes and clears those marks (world lock held); `write_save_file`
  // writes one file of a save, the roster's too (no lock held, one save at a
  // time). Defaults: the save directory's files (`persistence.hpp`,
  // `roster.hpp`, `chat.hpp`).
  std::function<core::Status(WorldState&, const std::filesystem::path&)> load_save;
  std::function<void(WorldState&, const std::filesystem::path&)> load_roster;
  std::function<void(WorldState&, const std::filesystem::path&)> open_chat_log;
  std::function<SaveBatch(WorldState&, const std::filesystem::path&)> take_save;
  SaveFileWriter write_save_file;
  // Ends the process at the end of a restart or shutdown countdown, after the
  // save. Default: logs flushed, then _Exit with the code.
  std::function<void(int)> exit_process;
};

// Fills every empty hook with its default; fatal errors of the default
// territory threads are kept in `fatal`.
void fill_default_hooks(ServerHooks& hooks, std::shared_ptr<FatalLog> fatal);

}  // namespace quarn::server
