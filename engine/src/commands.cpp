#include "quarn/engine/commands.hpp"

namespace quarn::engine {

void CommandQueue::apply(World& world) {
  // A command gets only the World, so it cannot queue onto this queue while it runs;
  // clearing afterwards keeps the capacity for the next frame.
  for (auto& command : commands_) command(world);
  commands_.clear();
}

}  // namespace quarn::engine
