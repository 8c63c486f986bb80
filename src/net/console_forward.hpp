#pragma once
// Console commands for the server: staff commands sent as they were parsed,
// and "/balance", answered here (the summary) or tried on a copy of the
// balance table first and sent only when that succeeds.

#include <optional>
#include <string>
#include <variant>

#include "net/bridge.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/protocol/admin.hpp"

namespace quarn::net {

// A staff command typed in the console. The console checks the role of the
// word typed with its slash; the server checks every staff command it is sent.
struct StaffCommand {
  protocol::AdminCommand command;
};

struct BalanceCommand {
  // "/balance" without arguments.
  struct Show {};
  // "/balance <path> <value> [days]".
  struct Set {
    std::string path;
    std::string value;
    std::optional<double> days;
  };
  std::variant<Show, Set> value;
};

// The staff commands' words (the server's own table) and "/balance".
void add_server_console_commands(engine::App& app);

void forward_admin_console(engine::MessageReader<StaffCommand> commands, engine::Res<NetBridge> bridge);
void apply_balance_console(engine::MessageReader<BalanceCommand> commands, engine::Res<NetBridge> bridge);

}  // namespace quarn::net
