/*
 * Fills each hook the caller left empty with the server's own implementation. Hooks that are
 * already set stay untouched, so a caller can replace some and keep the defaults for the others.
 */
#include "quarn/server/hooks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "admin_commands.hpp"
#include "quarn/core/log.hpp"
#include "quarn/server/balance.hpp"
#include "quarn/server/chat.hpp"
#include "quarn/server/guilds.hpp"
#include "quarn/server/jobs_step.hpp"
#include "quarn/server/persistence.hpp"
#include "quarn/server/roster.hpp"
#include "quarn/server/sim_step.hpp"
#include "quarn/server/startup.hpp"
#include "quarn/server/territory.hpp"
#include "quarn/server/wall_clock.hpp"

namespace quarn::server {

void fill_default_hooks(ServerHooks& h, std::shared_ptr<FatalLog> fatal) {
  if (!h.prep_status) h.prep_status = load_status_stages;
  if (!h.balance_json) h.balance_json = balance_json_text;
  if (!h.chat) {
    h.chat = [](WorldState& w, const PlayerId& sender, const protocol::ClientMsg::Chat& msg) {
      handle_chat_message(w, sender, msg, now_unix_secs());
    };
  }
  if (!h.admin) h.admin = run_admin_command;
  if (!h.guild_name) h.guild_name = guild_name_of;
  if (!h.sim_step) {
    // The hook passes dt before tick while sim_step takes tick before dt. Both are numbers and
    // would convert silently, so a swap here would compile.
    h.sim_step = [](const WorldHandle& world, nav::NavContext& nav, double dt, std::uint64_t tick) {
      return sim_step(world, nav, tick, dt);
    };
  }
  if (!h.jobs_step) h.jobs_step = [](const WorldHandle& world, nav::NavContext& nav) { run_jobs_step(world, nav); };
  if (!h.assign_territory) {
    // The assigner is created once, when the hook is filled in. Copies of the hook share it
    // through the pointer, so its state lasts from one request to the next.
    h.assign_territory = [assigner = std::make_shared<ZoneAssigner>(fatal)](
                             const WorldHandle& world, const std::shared_ptr<nav::NavContext>& nav,
                             const PlayerId& player) { (void)assigner->request(world, nav, player); };
  }
  if (!h.load_save) h.load_save = load_save;
  if (!h.load_roster) h.load_roster = load_roster;
  if (!h.open_chat_log) h.open_chat_log = open_chat_log;
  if (!h.take_save) h.take_save = take_save;
  if (!h.write_save_file) h.write_save_file = write_save_file;
  if (!h.exit_process) {
    h.exit_process = [](int code) {
      // _Exit runs no destructors or exit handlers and need not write out buffered output, so the
      // loggers and then the C streams are flushed first.
      spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
      std::fflush(nullptr);
      std::_Exit(code);
    };
  }
}

}  // namespace quarn::server
