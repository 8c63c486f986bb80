#pragma once
// The release check: once per start, on its own thread, the account service
// is asked for the latest release; UpdateStatus holds the answer (Unknown
// until then, and on any failure), which the main menu shows.

#include "quarn/engine/ecs.hpp"
#include "quarn/update/update_check.hpp"

namespace quarn::plugins::update_check {

// The check under way.
struct UpdateChannel {
  update::Channel<update::UpdateStatus>::Receiver rx;
};

struct UpdateCheckPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::update_check
