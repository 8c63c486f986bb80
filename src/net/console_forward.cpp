/*
 * Typed console lines become messages here, and the messages become network commands. The line
 * handlers parse the text and emit a StaffCommand or a BalanceCommand, or return a text when they
 * refuse the line. Two systems read those messages and pass the result to send_to_server, so a
 * handler itself never touches the bridge. Both message types are registered before the commands
 * that emit them.
 */
#include "net/console_forward.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "shared/console_registry.hpp"
#include "quarn/core/log.hpp"
#include "quarn/protocol/balance/patch.hpp"
#include "quarn/protocol/balance/state.hpp"

namespace quarn::net {

namespace balance = protocol::balance;
namespace console = plugins::console;

namespace {

// The parser gives a command, an error text or neither. A command is moved into a message for
// forward_admin_console; an error text becomes the handler's own answer.
std::string staff(const console::CommandLine& l, console::CommandOutput& out) {
  protocol::AdminParse parsed = protocol::parse_admin_command(l.text);
  if (auto* cmd = std::get_if<protocol::AdminCommand>(&parsed)) return out.emit(StaffCommand{std::move(*cmd)});
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  return fmt::format("unknown command: {} — /help", l.word());  // not reached: the word is a staff word
}

// The command word itself counts in `words`: one word shows the summary, two lack a value and get
// the usage text, three set a value. With "/balance work.chop_secs 180 2" there are four, and
// `days` becomes 2.
std::string balance_line(const console::CommandLine& l, console::CommandOutput& out) {
  constexpr std::string_view kUsage = "usage: /balance [<path> <value> [days]]  e.g. /balance work.chop_secs 180";
  if (l.words.size() == 1) return out.emit(BalanceCommand{BalanceCommand::Show{}});
  if (l.words.size() == 2) return std::string(kUsage);
  std::optional<double> days;
  if (l.words.size() > 3) {
    double d = 0.0;
    const std::string_view t = l.words[3];
    // from_chars also reads "inf" and "nan", which is why the range test below checks for
    // finiteness first.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec == std::errc() && end == t.data() + t.size()) {
      // A number of days must be one the server can count to: finite, 0 to a hundred years.
      if (!std::isfinite(d) || d < 0.0 || d > 36500.0) return std::string(kUsage);
      days = d;
    }
  }
  // The value stays text here; apply_balance_console finds out whether the path takes it.
  return out.emit(BalanceCommand{BalanceCommand::Set{std::string(l.words[1]), std::string(l.words[2]), days}});
}

}  // namespace

void add_server_console_commands(engine::App& app) {
  app.add_message<StaffCommand>();
  app.add_message<BalanceCommand>();
  console::add_console_command(app, {"/balance [path value [days]]",
                                     "game balancing: show, or retune. e.g. /balance work.chop_secs 180",
                                     protocol::Role::Admin, 230, balance_line});
  // Rows are numbered upwards from 1000 in table order: the first three get 1000, 1001 and 1002.
  int listing = 1000;
  for (const protocol::CommandHelp& row : protocol::ADMIN_HELP) {
    console::add_console_command(app, {row.usage, row.description, row.minimum_role, listing++, staff, true});
  }
}

void forward_admin_console(engine::MessageReader<StaffCommand> commands, engine::Res<NetBridge> bridge) {
  for (const StaffCommand& c : commands.read()) send_to_server(*bridge, protocol::ClientMsg::Admin{c.command});
}

void apply_balance_console(engine::MessageReader<BalanceCommand> commands, engine::Res<NetBridge> bridge) {
  auto log = core::log("net");
  for (const BalanceCommand& c : commands.read()) {
    if (std::holds_alternative<BalanceCommand::Show>(c.value)) {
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
    auto* set = std::get_if<BalanceCommand::Set>(&c.value);
    if (!set) continue;
    // The result is tested for success and not stored here. A path or value that fails is logged
    // and never reaches the server, and the next message is still handled.
    if (auto tried = balance::set_balance_path(*balance::current_balance(), set->path, set->value); !tried) {
      log->warn("\n/balance: {}", tried.error().what());
      continue;
    }
    // What goes out is a patch holding the one path and value, not the whole table; empty `days`
    // are passed on as they are.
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
