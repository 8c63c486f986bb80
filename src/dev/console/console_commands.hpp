#pragma once
// The console's own commands: "/help", and "/coords" and "/spawn", which wait
// for a click on the planet (the click gives CoordsClicked or SpawnClicked).

#include "quarn/engine/app.hpp"

namespace quarn::plugins::console {

void add_console_own_commands(engine::App& app);

}  // namespace quarn::plugins::console
