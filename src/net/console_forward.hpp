#pragma once
// Console commands for the server: staff commands sent as they were parsed,
// and "/balance", answered here (the summary) or tried on a copy of the
// balance table first and sent only when that succeeds.

#include "net/bridge.hpp"
#include "shared/console_types.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::net {

void forward_admin_console(engine::MessageReader<plugins::console::ConsoleCommand> commands,
                           engine::Res<NetBridge> bridge);
void apply_balance_console(engine::MessageReader<plugins::console::ConsoleCommand> commands,
                           engine::Res<NetBridge> bridge);

}  // namespace quarn::net
