#pragma once
// The world seed of the accepted join, published by the network pump for the
// terrain and placement code that reads it without access to `Session`.
// Written only by the pump (on the frame); readable from any thread.

#include <cstdint>

namespace quarn::game {

void publish_world_seed(std::uint64_t seed);
std::uint64_t world_seed();

}  // namespace quarn::game
