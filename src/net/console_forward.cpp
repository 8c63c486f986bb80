#include "net/console_forward.hpp"

#include "quarn/core/log.hpp"
#include "quarn/protocol/balance/patch.hpp"
#include "quarn/protocol/balance/state.hpp"

namespace quarn::net {

namespace balance = protocol::balance;
using plugins::console::ConsoleCommand;

void forward_admin_console(engine::MessageReader<ConsoleCommand> commands, engine::Res<NetBridge> bridge) {
  for (const ConsoleCommand& c : commands.read()) {
    if (auto* admin = std::get_if<ConsoleCommand::Admin>(&c.value)) {
      send_to_server(*bridge, protocol::ClientMsg::Admin{admin->command});
    }
  }
}

void apply_balance_console(engine::MessageReader<ConsoleCommand> commands, engine::Res<NetBridge> bridge) {
  auto log = core::log("net");
  for (const ConsoleCommand& c : commands.read()) {
    if (std::holds_alternative<ConsoleCommand::BalanceShow>(c.value)) {
      log->info("\ntaratura: {}", balance::balance_summary());
      for (const balance::BalanceEvent& e : balance::balance_events()) {
        if (e.end) {
          log->info("  evento «{}» fino a game_time {:.0f}", e.name, *e.end);
        } else {
          log->info("  evento «{}» (senza scadenza)", e.name);
        }
      }
      continue;
    }
    auto* set = std::get_if<ConsoleCommand::BalanceSet>(&c.value);
    if (!set) continue;
    if (auto tried = balance::set_balance_path(*balance::current_balance(), set->path, set->value); !tried) {
      log->warn("\n/balance: {}", tried.error().what());
      continue;
    }
    protocol::AdminCommand::Balance cmd{balance::path_patch_text(set->path, set->value), set->days};
    send_to_server(*bridge, protocol::ClientMsg::Admin{protocol::AdminCommand{std::move(cmd)}});
    if (set->days) {
      log->info("richiesta taratura {} = {} per {} giorni (all'host)", set->path, set->value, *set->days);
    } else {
      log->info("richiesta taratura {} = {} (all'host)", set->path, set->value);
    }
  }
}

}  // namespace quarn::net
