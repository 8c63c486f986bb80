#include "quarn/engine/commands.hpp"

namespace quarn::engine {

void CommandQueue::apply(World& world) {
  // Commands may queue more commands (through a Commands made inside one); run
  // until the queue stays empty, keeping the order of arrival.
  while (!commands_.empty()) {
    auto batch = std::move(commands_);
    commands_.clear();
    for (auto& command : batch) command(world);
  }
}

}  // namespace quarn::engine
